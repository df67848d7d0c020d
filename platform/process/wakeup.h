// Waiting on several descriptors at once, and a descriptor another thread can make readable: the
// pieces of an event loop without a toolkit (the headless watcher's). Linux: wakeup_posix.cpp.
#ifndef ULVENOR_PLATFORM_WAKEUP_H_
#define ULVENOR_PLATFORM_WAKEUP_H_

#include <cstddef>
#include <vector>

namespace platform {

// One descriptor to wait on: readable, or (`priority`) its exceptional condition, as the mount
// table's watch gives it.
struct Waitable {
  int descriptor = -1;
  bool priority = false;
};

// Waits until one of `waitables` is ready or `timeout_ms` has passed (-1: no limit). Answers the
// indices of those ready, in order; empty on the time-out or an interrupted wait. A descriptor of
// -1 is never ready.
std::vector<size_t> WaitForAny(const std::vector<Waitable>& waitables, int timeout_ms);

// A descriptor that Signal makes readable from any thread until Take drains it. Linux: an eventfd.
class Wakeup {
 public:
  Wakeup();  // throws std::system_error when the system gives no descriptor
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  int descriptor() const { return fd_; }
  // Async-signal-safe, never blocks.
  void Signal();
  // True when signalled since the last Take; never blocks.
  bool Take();

 private:
  int fd_ = -1;
};

}  // namespace platform

#endif  // ULVENOR_PLATFORM_WAKEUP_H_
