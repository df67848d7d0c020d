// FileSource and MountTableWatch on Linux.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/files/descriptor_file_posix.h"
#include "platform/files/file_wire.h"
#include "platform/files/files.h"

namespace platform {

namespace {

// Owns one descriptor and closes it on destruction; copying is deleted so that the descriptor is
// closed exactly once.
class PosixFile : public ReadableFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // On failure only *error_number is set and *facts is left untouched.
  bool Stat(FileFacts* facts, int* error_number) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      *error_number = errno;
      return false;
    }
    facts->regular = S_ISREG(st.st_mode);
    facts->folder = S_ISDIR(st.st_mode);
    facts->size = static_cast<int64_t>(st.st_size);
    return true;
  }

  // pread reads at `offset` without moving the descriptor's position, and is retried when a signal
  // interrupts it. It answers the byte count (0 at the end of the file), or -1 with *error_number
  // set.
  int64_t ReadAt(uint64_t offset, void* dst, size_t n, int* error_number) override {
    ssize_t got;
    do {
      got = ::pread(fd_, dst, n, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) *error_number = errno;
    return got;
  }

 private:
  const int fd_;
};

}  // namespace

// The returned file takes ownership of `fd` and closes it.
std::unique_ptr<ReadableFile> DescriptorFile(int fd) { return std::make_unique<PosixFile>(fd); }

namespace {

class PosixFileSource : public FileSource {
 public:
  std::unique_ptr<ReadableFile> Open(const std::filesystem::path& path, int* error_number) override {
    // O_NONBLOCK: a FIFO opens at once and reads from it never wait; on regular files the flag
    // has no effect.
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      *error_number = errno;
      return nullptr;
    }
    return DescriptorFile(fd);
  }

  // lstat does not follow a final symbolic link, so a dangling link still counts as an entry that
  // exists.
  bool EntryExists(const std::filesystem::path& path, int* error_number) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return true;
    *error_number = errno;
    return false;
  }

  // Skips "." and "..", then stops at the first name that breaks a bound and sets `cut`. For
  // example, one name longer than wire::kMaxName ends the listing there, even if later names would
  // fit. Names are appended to *names only on success.
  bool ListFolder(const std::filesystem::path& folder, std::vector<std::string>* names,
                  FolderListing* listing) override {
    *listing = {};
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      listing->error = errno;
      return false;
    }
    // Bounded as a helper's answer is, so that both doors list alike.
    size_t count = 0;
    size_t bytes = 0;
    std::vector<std::string> taken;
    for (;;) {
      // Clearing errno before each readdir is what tells the end of the folder (0) from a read
      // error.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        listing->error = errno;  // 0 at the end of the folder
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      if (count == kMaxListedNames || name.size() > wire::kMaxName || bytes + name.size() > kMaxListedBytes) {
        listing->cut = true;
        break;
      }
      ++count;
      bytes += name.size();
      taken.emplace_back(name);
    }
    ::closedir(dir);
    // After a read error the partial names are dropped and `cut` is cleared, so *names stays as it
    // was.
    if (listing->error != 0) {
      listing->cut = false;
      return false;
    }
    for (std::string& name : taken) names->push_back(std::move(name));
    return true;
  }

  // Always answers true. The label is empty when the folder cannot be opened, lies on another
  // device, or the ioctl fails.
  bool FileSystemLabel(const std::filesystem::path& mount_point, unsigned major, unsigned minor, std::string* label,
                       int*) override {
    label->clear();
    const int fd = ::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return true;
    struct stat st;
    char text[FSLABEL_MAX + 1] = {};
    // The st_dev check reads the label only when the opened folder is on device major:minor, not
    // on something mounted over it.
    const bool ok =
        ::fstat(fd, &st) == 0 && st.st_dev == makedev(major, minor) && ::ioctl(fd, FS_IOC_GETFSLABEL, text) == 0;
    ::close(fd);
    // Guarantees a terminator even when the ioctl fills every byte.
    text[FSLABEL_MAX] = '\0';
    if (ok) label->assign(text);
    return true;
  }
};

static_assert(wire::kMaxLabel == FSLABEL_MAX);
static_assert(wire::kMaxListNames == kMaxListedNames && wire::kMaxListBytes == kMaxListedBytes);

}  // namespace

// A single shared instance, built on first use.
FileSource& FileSource::System() {
  static PosixFileSource system;
  return system;
}

// descriptor_ is -1 when the open fails, and the destructor closes only a valid one.
MountTableWatch::MountTableWatch(const std::filesystem::path& mount_table)
    : descriptor_(::open(mount_table.c_str(), O_RDONLY | O_CLOEXEC)) {}

MountTableWatch::~MountTableWatch() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace platform
