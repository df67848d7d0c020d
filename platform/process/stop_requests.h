// The requests to stop a console program gets (Linux: SIGINT, SIGTERM, SIGHUP): stop_posix.cpp.
#ifndef ULVENOR_PLATFORM_PROCESS_STOP_REQUESTS_H_
#define ULVENOR_PLATFORM_PROCESS_STOP_REQUESTS_H_

#include <functional>
#include <memory>
#include <string>

namespace platform {

// Watches, while it lives, for the requests to stop that a console program gets (Linux: SIGINT from
// Ctrl+C, SIGTERM, SIGHUP when the terminal goes away). The first calls `on_stop` on a thread of the watcher's own with
// the exit code the program should end with (128 + the signal's number: 130, 143, 129) and the request's name
// ("SIGINT"); `on_stop` must return quickly. A second request ends the process at once with its own
// exit code, whatever the program is doing. Create it before any other thread starts: the signals
// are blocked in the creating thread and so in every thread started after it.
class StopRequests {
 public:
  using Handler = std::function<void(int exit_code, const std::string& name)>;
  explicit StopRequests(Handler on_stop);
  // Later requests are no longer reported; a second one still ends the process.
  ~StopRequests();
  // Runs on the watcher's thread just before a second request ends the process (the run log's
  // complete lines written out); must return quickly. Empty: nothing.
  void SetLastWords(std::function<void()> last_words);
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform

#endif  // ULVENOR_PLATFORM_PROCESS_STOP_REQUESTS_H_
