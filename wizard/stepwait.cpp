#include "wizard/stepwait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace wizard {

namespace {

// Paint, expose, timers and window-system messages; socket notifiers are left for after the step
// (where the event dispatcher cannot leave them out, the step's BusyScope holds them back).
constexpr QEventLoop::ProcessEventsFlags kDuringStep = QEventLoop::ExcludeSocketNotifiers;

// Looks for a worker whose queued hand-back could not be posted (no memory for it).
constexpr std::chrono::milliseconds kHandBackCheck{250};

// The wait that runs now, for StopAndJoinRunningWork. Waits do not nest: a step runs one at a time.
std::mutex g_running_mu;
std::thread* g_running_worker = nullptr;
StopRequest* g_running_stop = nullptr;
const std::atomic<bool>* g_running_done = nullptr;

// Registers a wait's worker for the time it runs.
class RunningWork {
 public:
  RunningWork(std::thread* worker, StopRequest* stop, const std::atomic<bool>* done) {
    std::lock_guard<std::mutex> lock(g_running_mu);
    g_running_worker = worker;
    g_running_stop = stop;
    g_running_done = done;
  }
  ~RunningWork() {
    std::lock_guard<std::mutex> lock(g_running_mu);
    g_running_worker = nullptr;
    g_running_stop = nullptr;
    g_running_done = nullptr;
  }
};

}  // namespace

bool StopRunningWorkWithin(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> lock(g_running_mu);
  if (g_running_worker == nullptr) return true;
  if (g_running_stop != nullptr) g_running_stop->Stop();
  if (g_running_worker->get_id() == std::this_thread::get_id()) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!g_running_done->load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (g_running_worker->joinable()) g_running_worker->join();  // it has ended: no wait
  g_running_worker = nullptr;
  return true;
}

void ThrowIfStopped(const StopRequest* stop) {
  if (stop != nullptr && stop->Stopped()) throw StepStopped{};
}

void RunOffThread(const std::function<void()>& work, StopRequest* stop) {
  ThrowIfStopped(stop);
  QEventLoop loop;
  std::atomic<bool> done{false};
  std::atomic<bool> hand_back_lost{false};
  std::exception_ptr error;
  // Started here, inside the caller's error handling: no thread is an error like any other.
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    // Queued behind whatever the work posted to the window's thread. The hand-back must not throw
    // (out of memory): the check below then ends the wait.
    try {
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    } catch (...) {
      hand_back_lost = true;
    }
  });
  const RunningWork running(&worker, stop, &done);
  QTimer check;
  check.setInterval(kHandBackCheck);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (!hand_back_lost) return;
    QCoreApplication::sendPostedEvents();  // what the work posted still arrives before the wait ends
    loop.quit();
  });
  check.start();
  loop.exec(kDuringStep);
  if (!done && stop != nullptr) stop->Stop();
  if (worker.joinable()) worker.join();
  ThrowIfStopped(stop);
  if (error) std::rethrow_exception(error);
}

void PaintingPause(std::chrono::milliseconds duration, StopRequest* stop) {
  ThrowIfStopped(stop);
  QEventLoop loop;
  QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec(kDuringStep);
  ThrowIfStopped(stop);
}

}  // namespace wizard
