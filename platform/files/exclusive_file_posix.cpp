// Files for exclusive use on Linux: open(2) without following links, checked by fstat, and flock.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/files/exclusive_file.h"
#include "platform/text/codeset.h"

namespace platform {

ExclusiveFile::~ExclusiveFile() { Close(); }

namespace {

// What stands at `path` when its creation failed with `err`: the system's words for a link
// (O_NOFOLLOW's ELOOP) or a FIFO without a reader (ENXIO) say nothing a user could act on.
FileRefusal RefusalAt(const std::filesystem::path& path, int err) {
  if (err == EBUSY) return FileRefusal::kInUse;
  if (err == EMLINK) return FileRefusal::kHardLink;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return FileRefusal::kNone;
  if (S_ISLNK(st.st_mode)) return FileRefusal::kLink;
  if (S_ISFIFO(st.st_mode)) return FileRefusal::kFifo;
  if (S_ISDIR(st.st_mode)) return FileRefusal::kFolder;
  if (!S_ISREG(st.st_mode)) return FileRefusal::kNotAFile;
  if (st.st_uid != ::geteuid()) return FileRefusal::kOtherUser;
  return FileRefusal::kNone;
}

const char* RefusalText(FileRefusal refusal) {
  switch (refusal) {
    case FileRefusal::kLink:
      return "It is a symbolic link.";
    case FileRefusal::kFifo:
      return "It is a FIFO (named pipe).";
    case FileRefusal::kFolder:
      return "It is a folder.";
    case FileRefusal::kNotAFile:
      return "It is not a regular file.";
    case FileRefusal::kHardLink:
      return "It has a second name (a hard link).";
    case FileRefusal::kOtherUser:
      return "It belongs to another user.";
    case FileRefusal::kInUse:
      return "Another process holds it locked (a second running copy?).";
    case FileRefusal::kNone:
      break;
  }
  return "";
}

// Says why `path` could not be created: what stands there, else the system's reason for `err`.
void TellRefusal(const std::filesystem::path& path, int err, std::string* error, FileRefusal* refusal) {
  const FileRefusal at_path = RefusalAt(path, err);
  if (refusal != nullptr) *refusal = at_path;
  if (error != nullptr) {
    *error = "Cannot create file \"" + PathText(path) + "\". " +
             (at_path != FileRefusal::kNone ? std::string(RefusalText(at_path)) : SystemErrorText(err));
  }
}

}  // namespace

bool ExclusiveFile::Create(const std::filesystem::path& path, std::string* error, FileRefusal* refusal) {
  Close();
  if (refusal != nullptr) *refusal = FileRefusal::kNone;
  auto fail = [&](int err) {
    TellRefusal(path, err, error, refusal);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
  };
  // No O_TRUNC here: the file is emptied only once it is known to be ours and not in use.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd_ < 0) return fail(errno);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  if (st.st_uid != ::geteuid()) return fail(EACCES);
  // A second name for the file (a hard link planted at this path) would have another file
  // overwritten through it, as a symlink would.
  if (st.st_nlink > 1) return fail(EMLINK);
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  if (::ftruncate(fd_, 0) != 0) return fail(errno);
  // Back to blocking writes for a regular file (O_NONBLOCK only kept a FIFO from hanging the open).
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  return true;
}

bool ExclusiveFile::CreateAnew(const std::filesystem::path& path, std::string* error, FileRefusal* refusal) {
  Close();
  if (refusal != nullptr) *refusal = FileRefusal::kNone;
  auto fail = [&](int err) {
    TellRefusal(path, err, error, refusal);
    return false;
  };
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return fail(ELOOP);
    if (st.st_uid != ::geteuid()) return fail(EACCES);
    if (S_ISDIR(st.st_mode)) {
      if (::rmdir(path.c_str()) != 0) return fail(errno);
    } else {
      // A running copy holds its file locked; the lock taken here is kept until the name is gone,
      // so that no copy starts on the old file meanwhile. A file that cannot be opened is no one's.
      const int old =
          S_ISREG(st.st_mode) ? ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
      if (old >= 0 && ::flock(old, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(old);
        return fail(err);
      }
      const int removed = ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
      if (old >= 0) ::close(old);
      if (removed != 0) return fail(removed);
    }
  } else if (errno != ENOENT) {
    return fail(errno);
  }
  // O_EXCL: whatever came at the name meanwhile is refused, never written through.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return fail(errno);
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno == EWOULDBLOCK ? EBUSY : errno;
    Close();
    return fail(err);
  }
  return true;
}

bool ExclusiveFile::Write(const void* data, std::size_t size) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ExclusiveFile::Truncate(std::uint64_t size) {
  if (fd_ < 0) return false;
  const auto offset = static_cast<off_t>(size);
  return ::ftruncate(fd_, offset) == 0 && ::lseek(fd_, offset, SEEK_SET) == offset;
}

void ExclusiveFile::Close() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  fd_ = -1;
}

bool ReadExclusiveFile(const std::filesystem::path& path, std::size_t limit, std::string* bytes, int* error_number) {
  auto fail = [error_number](int err) {
    if (error_number != nullptr) *error_number = err;
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  if (st.st_uid != ::geteuid()) return fail(EACCES);
  if (st.st_nlink > 1) return fail(EMLINK);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) return fail(EFBIG);
    out.append(buf, static_cast<std::size_t>(n));
  }
  *bytes = std::move(out);
  return true;
}

}  // namespace platform
