// SIGINT, SIGTERM and SIGHUP are taken by sigwait on a thread of their own rather than by a handler, so
// that reacting to them is ordinary code (a lock, a wake-up of the transfer), not async-signal-safe
// code.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/process/stop_requests.h"

namespace platform {

struct StopRequests::State {
  std::mutex mu;
  Handler on_stop;
  std::mutex last_words_mu;  // apart: the first request's handler may still run
  std::function<void()> last_words;
};

namespace {

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGTERM";
  }
}

}  // namespace

StopRequests::StopRequests(Handler on_stop) : state_(std::make_shared<State>()) {
  state_->on_stop = std::move(on_stop);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &set, &before);
  // Detached: it waits for signals until the process ends; the state it shares outlives the watcher.
  // When the thread cannot be had (no memory, a process limit) the signals must reach the program
  // again, or nothing could end it.
  try {
    std::thread([state = state_, set] {
      int requests = 0;
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (++requests > 1) {
          {
            std::lock_guard<std::mutex> lock(state->last_words_mu);
            if (state->last_words) state->last_words();
          }
          _exit(128 + sig);
        }
        std::lock_guard<std::mutex> lock(state->mu);
        if (state->on_stop) state->on_stop(128 + sig, SignalName(sig));
      }
    }).detach();
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
}

void StopRequests::SetLastWords(std::function<void()> last_words) {
  std::lock_guard<std::mutex> lock(state_->last_words_mu);
  state_->last_words = std::move(last_words);
}

StopRequests::~StopRequests() {
  {
    std::lock_guard<std::mutex> lock(state_->last_words_mu);
    state_->last_words = nullptr;
  }
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->on_stop = nullptr;
}

}  // namespace platform
