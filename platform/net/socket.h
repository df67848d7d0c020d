// A network socket opened for the HTTP client, so that the system's reason is known when it cannot
// be had. Linux: socket_posix.cpp.
#ifndef ULVENOR_PLATFORM_SOCKET_H_
#define ULVENOR_PLATFORM_SOCKET_H_

namespace platform {

// A new socket (not inherited by child processes), or -1 with *error_number set (EMFILE when the
// process is out of descriptors, ENFILE when the system is).
int OpenSocket(int family, int type, int protocol, int* error_number);

// Whether `error_number` says that the process or the system is out of descriptors.
bool OutOfDescriptors(int error_number);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_SOCKET_H_
