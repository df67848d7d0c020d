// Every fuzz target's inputs are bounded by the CPU time they take, not by the time on the clock:
// on a loaded machine an input waits for a core far longer than it runs, and a bound on wall time
// would fail it for that. ulvenor_fuzz_target (fuzz/CMakeLists.txt) links this file into every
// target and has the linker route libFuzzer's calls of LLVMFuzzerTestOneInput through
// __wrap_LLVMFuzzerTestOneInput below. A watch thread reads the CPU clock of the thread that runs the
// inputs once a second; when one input has taken more than ULVENOR_FUZZ_CPU_SECONDS (default 15) of
// it, the watch says so and sends that thread SIGABRT, which libFuzzer reports as a crash, with the
// slow code's stack, and keeps the input as crash-<hash> in its artifact folder. Only that thread's
// time counts, so a helper process or another thread of the target never adds to it. libFuzzer's
// own -timeout, which counts wall time, is then only the bound on an input that hangs without
// running (scripts/fuzz sets it well above).
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern "C" int __real_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The inputs begun so far, odd while one runs.
std::atomic<uint64_t> g_state{0};
pthread_t g_runner;
clockid_t g_runner_clock;

double CpuSeconds() {
  timespec t{};
  if (clock_gettime(g_runner_clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void Watch(long limit) {
  uint64_t seen = 0;
  double start = 0;
  for (;;) {
    sleep(1);
    const uint64_t state = g_state.load(std::memory_order_acquire);
    const double now = CpuSeconds();
    if (state != seen) {  // another input since the last look: its time counts from here
      seen = state;
      start = now;
      continue;
    }
    if ((state & 1) == 0 || now - start <= limit) continue;
    char message[200];
    const int n = snprintf(message, sizeof message,
                           "==ulvenor_fuzz== this input took more than %ld s of CPU time (ULVENOR_FUZZ_CPU_SECONDS):"
                           " a slow input, reported below\n",
                           limit);
    if (n > 0) (void)!write(2, message, static_cast<size_t>(n));
    pthread_kill(g_runner, SIGABRT);
    return;
  }
}

void StartWatch() {
  const char* text = getenv("ULVENOR_FUZZ_CPU_SECONDS");
  const long limit = text != nullptr && atol(text) > 0 ? atol(text) : 15;
  g_runner = pthread_self();
  if (pthread_getcpuclockid(g_runner, &g_runner_clock) != 0) abort();
  std::thread(Watch, limit).detach();
}

}  // namespace

extern "C" int __wrap_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (StartWatch(), true);
  (void)started;
  g_state.fetch_add(1, std::memory_order_release);
  const int result = __real_LLVMFuzzerTestOneInput(data, size);
  g_state.fetch_add(1, std::memory_order_release);
  return result;
}
