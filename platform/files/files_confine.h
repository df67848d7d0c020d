// The file helper's confinement: once it holds its socket, the helper can read the machine's files
// and nothing more, so that a drive's hostile bytes that took it over still could not write, reach
// the network or start a program. Linux: files_confine_posix.cpp.
#ifndef ULVENOR_PLATFORM_FILES_FILES_CONFINE_H_
#define ULVENOR_PLATFORM_FILES_FILES_CONFINE_H_

namespace platform {

// What the kernel let a confinement put in place; what it lacks, the process goes on without.
struct Confinement {
  int landlock_abi = 0;   // the kernel's Landlock version: 0 when it has none, or has it off
  bool landlock = false;  // files only read; no TCP, no signal or abstract socket beyond itself
  bool seccomp = false;   // starting a program, making or connecting a socket end the process
};

// Confines the calling process, and every one it starts, for good: both of the below. Called by
// the file helper before it reads its first request; descriptors already open stay usable.
Confinement ConfineToReading();

// Landlock, to what the running kernel knows of it: the file system is read-only (every right to
// write, make, remove, truncate, run a program or use a device's ioctl is refused; reading files
// and listing folders stay allowed), TCP bind and connect are refused (version 4 on), and
// abstract unix sockets and signals do not reach past the process's own domain (version 6 on).
// Sets result->landlock_abi and result->landlock.
void RestrictToReading(Confinement* result);

// A seccomp filter that kills the process at execve, execveat, socket, connect or io_uring_setup,
// and at any call of another architecture's numbering (x32, 32-bit), which would get past the
// filter. It holds where Landlock is absent, and shuts the sockets Landlock leaves open (UDP,
// netlink, a named unix socket). Sets result->seccomp; x86-64 and arm64 only, elsewhere a no-op.
void ForbidProgramsAndSockets(Confinement* result);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_FILES_FILES_CONFINE_H_
