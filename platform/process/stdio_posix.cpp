// Writes to the standard streams go straight to the file descriptors, so that a failure is seen
// with its reason (a stream library only says that it failed).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/stdio.h"
#include "platform/text/codeset.h"

namespace platform {

bool WriteStdStream(StdStream stream, std::string_view bytes, std::string* error) {
  const int fd = static_cast<int>(stream);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = SystemErrorText(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteStdStreamWithin(StdStream stream, std::string_view bytes, int limit_ms) {
  const int fd = static_cast<int>(stream);
  // A pipe that has room for a small write takes it whole without blocking (PIPE_BUF); a file or a
  // terminal is always ready.
  pollfd ready{fd, POLLOUT, 0};
  int n = 0;
  do {
    n = ::poll(&ready, 1, limit_ms);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || (ready.revents & POLLOUT) == 0) return false;
  return WriteStdStream(stream, bytes, nullptr);
}

void EndProcessNow(int exit_code) {
  // Closed first, so that a reader of the output (a shell's $(...), a pipeline) sees its end even
  // if the process itself cannot be reaped at once.
  ::close(1);
  ::close(2);
  ::_exit(exit_code);
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
