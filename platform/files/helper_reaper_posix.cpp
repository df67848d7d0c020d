// The reaper of the file helpers given up on, on Linux: one thread, started with the first helper
// held, waits on the process descriptors (pidfd_open, Linux 5.3) of those held and on an eventfd
// that tells it of a new one; a kernel without process descriptors has it look every 100 ms.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files/helper_reaper.h"

namespace platform {

namespace {

struct Held {
  pid_t pid;
  int process;  // its descriptor; -1 without one
  std::string drive;
  void (*on_end)(int status);
};

int OpenProcess(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Never destroyed: the thread may still wait when the program ends.
class Reaper {
 public:
  void Hold(Held held) {
    std::lock_guard<std::mutex> lock(mu_);
    held_.push_back(std::move(held));
    if (wake_ < 0) {
      wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "ulvenor-reaper");  // what a look at the threads tells apart
        Run();
      }).detach();
    } else {
      const uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
  }

  bool StuckIn(const std::string& drive) {
    std::lock_guard<std::mutex> lock(mu_);
    Sweep();
    return std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return h.drive == drive; });
  }

  int Count() {
    std::lock_guard<std::mutex> lock(mu_);
    Sweep();
    return static_cast<int>(held_.size());
  }

 private:
  // Reaps those that ended; mu_ held.
  void Sweep() {
    std::erase_if(held_, [](const Held& h) {
      int status = 0;
      const pid_t r = ::waitpid(h.pid, &status, WNOHANG);
      if (r == 0 || (r < 0 && errno == EINTR)) return false;
      if (h.process >= 0) ::close(h.process);
      if (r == h.pid && h.on_end != nullptr) h.on_end(status);
      return true;
    });
  }

  void Run() {
    std::vector<pollfd>& watched = watched_;
    for (;;) {
      bool every_process = true;
      {
        std::lock_guard<std::mutex> lock(mu_);
        Sweep();
        watched.assign(1, pollfd{wake_, POLLIN, 0});
        for (const Held& h : held_) {
          if (h.process >= 0) {
            watched.push_back({h.process, POLLIN, 0});
          } else {
            every_process = false;
          }
        }
      }
      ::poll(watched.data(), watched.size(), every_process ? -1 : 100);
      uint64_t count;
      (void)!::read(wake_, &count, sizeof count);
    }
  }

  std::mutex mu_;
  std::vector<Held> held_;
  int wake_ = -1;
  // The reaper thread's own, kept here rather than on its stack: a leak check at the program's end
  // that cannot stop the thread still finds the memory held.
  std::vector<pollfd> watched_;
};

Reaper& TheReaper() {
  static Reaper* reaper = new Reaper;
  return *reaper;
}

}  // namespace

bool KillHelper(pid_t pid, const std::string& drive, std::chrono::milliseconds grace, void (*on_end)(int status)) {
  const int process = OpenProcess(pid);
  ::kill(pid, SIGKILL);
  // One that is not held by the drive ends at once.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      if (process >= 0) ::close(process);
      if (r == pid && on_end != nullptr) on_end(status);
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p = {process, POLLIN, 0};
    ::poll(&p, process >= 0 ? 1 : 0,
           static_cast<int>(std::min<int64_t>(left.count(), process >= 0 ? left.count() : 5)));
  }
  TheReaper().Hold({pid, process, drive, on_end});
  return true;
}

bool HelperStuckIn(const std::string& drive) { return !drive.empty() && TheReaper().StuckIn(drive); }

int StuckHelperCount() { return TheReaper().Count(); }

}  // namespace platform
