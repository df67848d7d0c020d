// Where a long-running part of the program keeps files of its own, and the lock that lets one copy
// of it run per user. Linux: user_state_posix.cpp.
#ifndef ULVENOR_PLATFORM_USER_STATE_H_
#define ULVENOR_PLATFORM_USER_STATE_H_

#include <filesystem>
#include <string>

namespace platform {

// The folder `name` in the user's cache folder, created mode 0700 when missing, ending with a
// separator. Linux: $XDG_CACHE_HOME when set and absolute, else $HOME/.cache; without either the
// user's temp folder (TempDir). Refused (false, *error set) when the name is held by a link, by
// something that is no folder, or by a folder another user owns or others may write into.
bool UserStateFolder(const std::string& name, std::filesystem::path* folder, std::string* error);

// A lock held while this lives (Linux: a non-blocking flock on a file of the user's own, opened
// without following links).
class InstanceLock {
 public:
  enum class Outcome {
    kHeld,    // this copy holds it
    kBusy,    // another running copy holds it
    kFailed,  // the lock file cannot be had: *error says why
  };
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  Outcome Take(const std::filesystem::path& path, std::string* error);

 private:
  int fd_ = -1;
};

}  // namespace platform

#endif  // ULVENOR_PLATFORM_USER_STATE_H_
