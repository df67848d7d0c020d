// Writes to the standard streams go straight to the file descriptors, so that a failure is seen
// with its reason (a stream library only says that it failed).
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/process/stdio.h"
#include "platform/text/codeset.h"

namespace platform {

bool StdErrIsJournal() {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = '\0';
  if (std::sscanf(named, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat st;
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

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
