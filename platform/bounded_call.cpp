/*
 * Runs a call on its own detached thread and waits for it at most a deadline. A call still running
 * then is abandoned and counted as a straggler until it ends. No new call starts while
 * kMaxStragglers are out. The Shared block is held by both sides, so it lives until whichever
 * finishes last.
 */
#include "platform/bounded_call.h"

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
  std::unique_lock<std::mutex> lock(shared->mu);
  if (shared->cv.wait_for(lock, deadline, [&] { return shared->ended; })) return true;
  // Set under shared->mu, so a thread that ends later sees it and takes itself off the count this
  // caller adds next.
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
