// SIGINT and SIGTERM are taken by sigwait on a thread of their own rather than by a handler, so
// that reacting to them is ordinary code (a lock, a wake-up of the transfer), not async-signal-safe
// code.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace platform {

struct StopRequests::State {
  std::mutex mu;
  Handler on_stop;
};

namespace {

const char* SignalName(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace

StopRequests::StopRequests(Handler on_stop) : state_(std::make_shared<State>()) {
  state_->on_stop = std::move(on_stop);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Detached: it waits for signals until the process ends; the state it shares outlives the watcher.
  std::thread([state = state_, set] {
    int requests = 0;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (++requests > 1) _exit(128 + sig);
      std::lock_guard<std::mutex> lock(state->mu);
      if (state->on_stop) state->on_stop(128 + sig, SignalName(sig));
    }
  }).detach();
}

StopRequests::~StopRequests() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->on_stop = nullptr;
}

}  // namespace platform
