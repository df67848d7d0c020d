// The user's temp folder on Linux.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/tempdir.h"

namespace platform {

namespace {

// A folder of the user's alone: a real folder (not a link to one), owned by the user, that nobody
// else may write into.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// "/tmp/ulvenor-<uid>", created mode 0700 when missing. Whatever held the name before (a folder of
// another user, a link planted there) is refused rather than used; the user then gets a fresh
// folder of a new name, made once per process.
std::string SharedTmpFolder() {
  const std::string path = "/tmp/ulvenor-" + std::to_string(::geteuid());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return "/tmp";
  // Checked after the mkdir, by lstat: a name planted meanwhile is seen for what it is. In the
  // sticky /tmp nobody but the user can move a folder of the user's away afterwards.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return "/tmp";
    return path;
  }
  static std::mutex mu;
  static std::string fresh;
  std::lock_guard<std::mutex> lock(mu);
  if (fresh.empty() || !IsPrivateFolder(fresh)) {
    std::string name = path + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return "/tmp";  // files there are refused one by one
    fresh = name;
  }
  return fresh;
}

}  // namespace

std::string TempDir() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string dir;
  if (tmpdir != nullptr && tmpdir[0] == '/') {
    dir = tmpdir;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
             runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime)) {
    dir = runtime;
  } else {
    dir = SharedTmpFolder();
  }
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace platform
