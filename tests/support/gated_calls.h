// A stand-in for a slow call (a drive listing) that tells how it was called: how often, how many
// at once at most, and how many on the thread that made it. Each call waits until the gate opens,
// so that a test can ask for more while one runs.
#ifndef ULVENOR_TESTS_SUPPORT_GATED_CALLS_H_
#define ULVENOR_TESTS_SUPPORT_GATED_CALLS_H_

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace test_support {

class GatedCalls {
 public:
  GatedCalls() : maker_(std::this_thread::get_id()) {}
  GatedCalls(const GatedCalls&) = delete;
  GatedCalls& operator=(const GatedCalls&) = delete;

  // The call's body: counted, then held until Open().
  void Enter() {
    if (std::this_thread::get_id() == maker_) ++on_maker_thread_;
    const int now = ++running_;
    int most = most_.load();
    while (now > most && !most_.compare_exchange_weak(most, now)) {
    }
    ++calls_;
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return open_; });
    --running_;
  }

  // Lets every call, held or to come, through.
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

  int calls() const { return calls_.load(); }
  int most_at_once() const { return most_.load(); }
  int on_maker_thread() const { return on_maker_thread_.load(); }

 private:
  const std::thread::id maker_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::atomic<int> calls_{0}, running_{0}, most_{0}, on_maker_thread_{0};
};

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_GATED_CALLS_H_
