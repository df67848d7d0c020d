// ConfinedFiles on Linux: openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS from the mount
// point that holds the path (the mount table tells it, not the drive). A kernel without openat2
// (before 5.6) gets a walk of its own: each component opened with O_NOFOLLOW below the one before,
// a link taken only when its target is relative and stays below the mount point.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/confined_files.h"
#include "platform/files/descriptor_file_posix.h"

namespace platform {

namespace {

constexpr size_t kMaxMountTableBytes = 1 << 20;
constexpr int kMaxLinks = 40;  // as the kernel's own bound on links in one resolution

// The mount table's bytes, at most kMaxMountTableBytes of them.
std::string ReadMountTable() {
  std::string table;
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return table;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || table.size() + static_cast<size_t>(got) > kMaxMountTableBytes) break;
    table.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return table;
}

// The mount point field of a mountinfo line (its fifth), with the kernel's octal escapes undone.
std::string MountPointField(std::string_view line) {
  for (int skip = 0; skip < 4; ++skip) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return {};
    line.remove_prefix(space + 1);
  }
  line = line.substr(0, line.find(' '));
  std::string point;
  auto octal = [&](size_t at) { return line[at] >= '0' && line[at] <= '7'; };
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 3 < line.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      point += static_cast<char>((line[i + 1] - '0') * 64 + (line[i + 2] - '0') * 8 + (line[i + 3] - '0'));
      i += 3;
      continue;
    }
    point += line[i];
  }
  return point;
}

// The longest mount point that is `path` or a folder above it, lexically ("/" when none other).
std::string MountPointOf(const std::string& path) {
  const std::string table = ReadMountTable();
  std::string best = "/";
  for (size_t start = 0; start < table.size();) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string point = MountPointField(std::string_view(table.data() + start, end - start));
    start = end + 1;
    const bool under = !point.empty() && point != "/" &&
                       (path == point || (path.size() > point.size() && path.compare(0, point.size(), point) == 0 &&
                                          path[point.size()] == '/'));
    if (under && point.size() > best.size()) best = point;
  }
  return best;
}

// The components of `path` below `root`.
std::vector<std::string> Below(const std::string& path, const std::string& root) {
  std::vector<std::string> parts;
  size_t at = root == "/" ? 1 : root.size();
  while (at < path.size()) {
    if (path[at] == '/') {
      ++at;
      continue;
    }
    const size_t next = path.find('/', at);
    parts.push_back(path.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next == std::string::npos ? path.size() : next;
  }
  return parts;
}

// Opens `path` with `flags` beneath its mount point; -1 with errno set.
int OpenBeneath(const std::filesystem::path& requested, int flags) {
  const std::string path = requested.lexically_normal().native();
  if (path.empty() || path[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  const std::string root = MountPointOf(path);
  if (root == "/") {
    // Not on a drive of its own (a folder given as a navigator's root): nothing to keep it to.
    return ::open(path.c_str(), flags | O_CLOEXEC);
  }
  const int base = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return -1;
  std::string relative;
  for (const std::string& part : Below(path, root)) {
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  if (relative.empty()) relative.push_back('.');  // the mount point itself
  open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how));
  } while (fd < 0 && errno == EAGAIN);
  if (fd >= 0 || errno != ENOSYS) {
    const int saved = errno;
    ::close(base);
    errno = saved;
    return fd;
  }
  // No openat2: a walk of our own, component by component, links included.
  std::vector<std::string> pending = Below(path, root);
  std::vector<int> stack = {base};  // the folders walked, the mount point first
  int links = 0;
  auto close_all = [&] {
    const int saved = errno;
    for (int d : stack) ::close(d);
    errno = saved;
  };
  size_t index = 0;
  while (index < pending.size()) {
    const std::string part = pending[index++];
    if (part == ".") continue;
    if (part == "..") {
      if (stack.size() == 1) {
        close_all();
        errno = EXDEV;
        return -1;
      }
      ::close(stack.back());
      stack.pop_back();
      continue;
    }
    const bool last = index == pending.size();
    char target[4096];
    const ssize_t length = ::readlinkat(stack.back(), part.c_str(), target, sizeof target - 1);
    if (length >= 0) {
      if (++links > kMaxLinks || target[0] == '/') {
        close_all();
        errno = target[0] == '/' ? EXDEV : ELOOP;
        return -1;
      }
      target[length] = '\0';
      std::vector<std::string> rest(pending.begin() + static_cast<long>(index), pending.end());
      pending = Below(std::string("/") + target, "/");
      pending.insert(pending.end(), rest.begin(), rest.end());
      index = 0;
      continue;
    }
    const int next =
        ::openat(stack.back(), part.c_str(), (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      close_all();
      return -1;
    }
    if (last) {
      close_all();
      return next;
    }
    stack.push_back(next);
  }
  // The mount point itself, or a path that ended on "..".
  const int fd_self = ::openat(stack.back(), ".", flags | O_CLOEXEC);
  close_all();
  return fd_self;
}

class ConfinedSource : public FileSource {
 public:
  std::unique_ptr<ReadableFile> Open(const std::filesystem::path& path, int* error_number) override {
    int fd;
    do {
      fd = OpenBeneath(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      *error_number = errno;
      return nullptr;
    }
    return DescriptorFile(fd);
  }

  bool EntryExists(const std::filesystem::path& path, int* error_number) override {
    // The entry itself, a link included: its folder is resolved beneath the mount.
    const std::filesystem::path normal = path.lexically_normal();
    const int folder = OpenBeneath(normal.parent_path(), O_PATH | O_DIRECTORY);
    if (folder < 0) {
      *error_number = errno;
      return false;
    }
    struct stat st;
    const std::string name = normal.filename().native();
    const bool exists = ::fstatat(folder, name.empty() ? "." : name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists) *error_number = errno;
    ::close(folder);
    return exists;
  }

  bool ListFolder(const std::filesystem::path& folder, std::vector<std::string>* names,
                  FolderListing* listing) override {
    *listing = {};
    const int fd = OpenBeneath(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
      listing->error = errno;
      return false;
    }
    // The listing itself, bounded, is the machine's source's: through the descriptor's own path.
    const bool ok = FileSource::System().ListFolder("/proc/self/fd/" + std::to_string(fd), names, listing);
    ::close(fd);
    return ok;
  }

  bool FileSystemLabel(const std::filesystem::path& mount_point, unsigned major, unsigned minor, std::string* label,
                       int* error_number) override {
    return FileSource::System().FileSystemLabel(mount_point, major, minor, label, error_number);
  }
};

}  // namespace

FileSource& ConfinedFiles() {
  static ConfinedSource confined;
  return confined;
}

}  // namespace platform
