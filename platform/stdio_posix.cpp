// Writes to the standard streams go straight to the file descriptors, so that a failure is seen
// with its reason (a stream library only says that it failed).
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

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

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
