// A call that may block for good (a file-system call on a FUSE mount whose daemon hangs, a drive that
// does not answer) run with a deadline: it runs on a helper thread of its own, and the caller waits
// for it at most until the deadline. A call that misses it is left running, detached, and its answer
// is dropped; at most kMaxStragglers such calls exist at a time, and while that many are still
// blocked a new call is not started at all but counts as not answered.
#ifndef ULVENOR_PLATFORM_BOUNDED_CALL_H_
#define ULVENOR_PLATFORM_BOUNDED_CALL_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

inline constexpr int kMaxStragglers = 8;

// Runs `call` on a helper thread and waits at most `deadline` for it. True when it ended in time
// (what it throws counts as ending); false when it did not, or could not be started (no thread, too
// many stragglers). `call` must own what it uses: it may outlive the caller.
bool RunWithDeadline(std::function<void()> call, std::chrono::milliseconds deadline);
// The same, and the wait also ends (false) once `stopped` answers true; it is asked every tenth of a
// second.
bool RunWithDeadline(std::function<void()> call, std::chrono::milliseconds deadline,
                     const std::function<bool()>& stopped);

// The answer of `call` when it ends in time; nothing otherwise.
template <typename T>
std::optional<T> CallWithDeadline(std::function<T()> call, std::chrono::milliseconds deadline) {
  auto answer = std::make_shared<std::optional<T>>();
  const bool ended = RunWithDeadline(
      [answer, call = std::move(call)] {
        try {
          *answer = call();
        } catch (...) {
        }
      },
      deadline);
  if (!ended) return std::nullopt;
  return std::move(*answer);
}

// The number of calls still blocked past their deadline.
int StragglerCount();

}  // namespace platform

#endif  // ULVENOR_PLATFORM_BOUNDED_CALL_H_
