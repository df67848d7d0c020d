// A mount namespace of the test's own (as root, or as the user through a user namespace), so that
// what a test mounts never reaches the machine's own mounts.
#ifndef ULVENOR_TESTS_SUPPORT_MOUNT_NAMESPACE_H_
#define ULVENOR_TESTS_SUPPORT_MOUNT_NAMESPACE_H_

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace test_support {

// Must run while the process has one thread: a user namespace is refused to threaded processes.
inline bool EnterPrivateMountNamespace() {
  auto write = [](const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  };
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    write("/proc/self/setgroups", "deny");
    if (!write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_MOUNT_NAMESPACE_H_
