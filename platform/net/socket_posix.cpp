// Network sockets on Linux.
#include <errno.h>
#include <sys/socket.h>

#include "platform/net/socket.h"

namespace platform {

int OpenSocket(int family, int type, int protocol, int* error_number) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0 && error_number != nullptr) *error_number = errno;
  return fd;
}

bool OutOfDescriptors(int error_number) { return error_number == EMFILE || error_number == ENFILE; }

}  // namespace platform
