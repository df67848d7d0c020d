// Waiting for what a test needs rather than for a fixed time: a condition asked until it holds, and
// the opening of a folder (what a program does when it lists a drive) heard through inotify. The
// bounds are generous: only a fault reaches them, however busy the machine.
#ifndef ULVENOR_TESTS_SUPPORT_AWAIT_H_
#define ULVENOR_TESTS_SUPPORT_AWAIT_H_

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace test_support {

inline constexpr std::chrono::seconds kGenerousWait{30};

// Asks `done` every 10 ms until it holds (true) or `bound` has passed (false).
inline bool Await(const std::function<bool()>& done, std::chrono::milliseconds bound = kGenerousWait) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Hears each opening of `folder` itself (not of what it holds) from its construction on.
class FolderOpenings {
 public:
  explicit FolderOpenings(const std::filesystem::path& folder)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
        watch_(fd_ < 0 ? -1 : ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ONLYDIR)) {}
  ~FolderOpenings() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderOpenings(const FolderOpenings&) = delete;
  FolderOpenings& operator=(const FolderOpenings&) = delete;

  bool watching() const { return watch_ >= 0; }

  // Waits until the folder has been opened since the last call (or the construction); false when
  // it was not within `bound`.
  bool Wait(std::chrono::milliseconds bound = kGenerousWait) {
    if (watch_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      bool opened = false;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        opened = opened || (event->mask & IN_OPEN) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (opened) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(left));
    }
  }

 private:
  int fd_;
  int watch_;
};

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_AWAIT_H_
