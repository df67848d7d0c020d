// Folders and locks of the user's own on Linux: mkdir, lstat, open without following links, flock.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files/tempdir.h"
#include "platform/files/user_state.h"
#include "platform/text/codeset.h"

namespace platform {

namespace {

std::filesystem::path CacheBase() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return cache;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".cache";
  return TempDir();
}

}  // namespace

bool UserStateFolder(const std::string& name, std::filesystem::path* folder, std::string* error) {
  const std::filesystem::path base = CacheBase();
  const std::filesystem::path path = base / name;
  auto fail = [&](int err) {
    if (error != nullptr) *error = "Cannot use the folder \"" + PathText(path) + "\". " + SystemErrorText(err);
    return false;
  };
  // The cache folder itself may be missing on a fresh account; it is the user's to make.
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  // Opened without following a link after the mkdir: a name planted meanwhile is seen for what it
  // is, and the rights are set on the folder that was checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(errno == ELOOP ? ENOTDIR : errno);
  struct stat st;
  int err = ::fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) err = EACCES;
  // The user's own folder, made earlier with wider rights (or by another program): its files are
  // the user's alone.
  if (err == 0 && (st.st_mode & 07077) != 0 && ::fchmod(fd, 0700) != 0) err = errno;
  ::close(fd);
  if (err != 0) return fail(err);
  *folder = path / "";
  return true;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

InstanceLock::Outcome InstanceLock::Take(const std::filesystem::path& path, std::string* error) {
  auto fail = [&](int err) {
    if (error != nullptr) *error = "Cannot lock the file \"" + PathText(path) + "\". " + SystemErrorText(err);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return Outcome::kFailed;
  };
  if (fd_ >= 0) return Outcome::kHeld;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd_ < 0) return fail(errno);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  if (st.st_uid != ::geteuid()) return fail(EACCES);
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Outcome::kHeld;
  if (errno != EWOULDBLOCK) return fail(errno);
  ::close(fd_);
  fd_ = -1;
  return Outcome::kBusy;
}

}  // namespace platform
