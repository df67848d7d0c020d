#include "platform/process/bounded_call.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

namespace {

std::mutex g_mu;
int g_stragglers = 0;

struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  bool abandoned = false;  // the caller has stopped waiting: the helper counts as a straggler
};

}  // namespace

bool RunWithDeadline(std::function<void()> call, std::chrono::milliseconds deadline) {
  return RunWithDeadline(std::move(call), deadline, {});
}

bool RunWithDeadline(std::function<void()> call, std::chrono::milliseconds deadline,
                     const std::function<bool()>& stopped) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_stragglers >= kMaxStragglers) return false;
  }
  std::shared_ptr<Shared> shared;
  try {
    shared = std::make_shared<Shared>();
    std::thread([shared, call = std::move(call)] {
      try {
        call();
      } catch (...) {
      }
      std::lock_guard<std::mutex> lock(shared->mu);
      shared->ended = true;
      if (shared->abandoned) {
        std::lock_guard<std::mutex> count(g_mu);
        --g_stragglers;
      }
      shared->cv.notify_all();
    }).detach();
  } catch (...) {
    return false;  // no memory or no thread: the call counts as not answered
  }
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::unique_lock<std::mutex> lock(shared->mu);
  for (;;) {
    if (shared->ended) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end || (stopped && stopped())) break;
    // Slices of a tenth of a second when a stop is asked for, so that it is seen soon.
    const auto until = stopped ? std::min(end, now + std::chrono::milliseconds(100)) : end;
    shared->cv.wait_until(lock, until, [&] { return shared->ended; });
  }
  shared->abandoned = true;
  std::lock_guard<std::mutex> count(g_mu);
  ++g_stragglers;
  return false;
}

int StragglerCount() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_stragglers;
}

}  // namespace platform
