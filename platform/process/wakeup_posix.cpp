// Waiting on descriptors on Linux: poll(2) and an eventfd.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

#include "platform/process/wakeup.h"

namespace platform {

std::vector<size_t> WaitForAny(const std::vector<Waitable>& waitables, int timeout_ms) {
  std::vector<pollfd> fds(waitables.size());
  for (size_t i = 0; i < waitables.size(); ++i) {
    fds[i].fd = waitables[i].descriptor;  // poll passes over a negative descriptor
    fds[i].events = static_cast<short>(waitables[i].priority ? POLLPRI : POLLIN);
  }
  std::vector<size_t> ready;
  if (::poll(fds.data(), fds.size(), timeout_ms) <= 0) return ready;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].fd >= 0 && fds[i].revents != 0) ready.push_back(i);
  }
  return ready;
}

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wakeup::~Wakeup() { ::close(fd_); }

void Wakeup::Signal() {
  const uint64_t one = 1;
  const int saved = errno;  // a signal handler may call it
  // Fails only when the counter is full: it is readable then anyway.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  errno = saved;
}

bool Wakeup::Take() {
  uint64_t count = 0;
  return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

}  // namespace platform
