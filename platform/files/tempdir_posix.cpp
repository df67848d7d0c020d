// The user's temp folder on Linux.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/files/tempdir.h"

namespace platform {

namespace {

// A folder of the user's alone: a real folder (not a link to one), owned by the user, that nobody
// else may write into.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The user's own folder of an earlier run made because the name was held: `path`-XXXXXX, a real
// folder (not a link) owned by the user, mode 0700; the first in byte order; empty when none.
std::string EarlierFreshFolder(const std::string& path) {
  const std::string prefix = path.substr(path.rfind('/') + 1) + "-";
  DIR* tmp = ::opendir("/tmp");
  if (tmp == nullptr) return std::string();
  std::string found;
  // A bound on the walk, whatever /tmp holds.
  for (int seen = 0; seen < 100000; ++seen) {
    const dirent* entry = ::readdir(tmp);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    const std::string candidate = "/tmp/" + std::string(name);
    struct stat st;
    if (::lstat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) == 0700 && (found.empty() || candidate < found)) {
      found = candidate;
    }
  }
  ::closedir(tmp);
  return found;
}

// "/tmp/ulvenor-<uid>", created mode 0700 when missing. Whatever held the name before (a folder of
// another user, a link planted there) is refused rather than used; the user then gets a folder of
// a new name: the one an earlier run made, else a fresh one, made once per process.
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
  if (fresh.empty() || !IsPrivateFolder(fresh)) fresh = EarlierFreshFolder(path);
  if (fresh.empty()) {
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
