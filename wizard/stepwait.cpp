#include "wizard/stepwait.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <exception>
#include <thread>

namespace wizard {

namespace {

// Paint, expose, timers and window-system messages; socket notifiers are left for after the step
// (where the event dispatcher cannot leave them out, the step's BusyScope holds them back).
constexpr QEventLoop::ProcessEventsFlags kDuringStep = QEventLoop::ExcludeSocketNotifiers;

}  // namespace

void RunOffThread(const std::function<void()>& work, const std::function<void()>& abandon) {
  QEventLoop loop;
  std::atomic<bool> done{false};
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    // Queued behind whatever the work posted to the window's thread.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(kDuringStep);
  if (!done && abandon) abandon();
  worker.join();
  if (error) std::rethrow_exception(error);
}

void PaintingPause(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec(kDuringStep);
}

}  // namespace wizard
