#include "device/readonly_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/error.h"
#include "platform/platform.h"

namespace checkutils {

namespace {

std::string OpenError(const std::filesystem::path& path, int error_number) {
  return "Cannot open file \"" + platform::PathText(path) + "\". " + platform::SystemErrorText(error_number);
}

}  // namespace

int OpenForReading(const std::filesystem::path& path, std::string* error) {
  // O_NONBLOCK: a FIFO that happens to carry a map file's name must not hang the wizard at open or
  // read; on regular files the flag has no effect.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = OpenError(path, errno);
    return -1;
  }
  struct stat st;
  int error_number = 0;
  if (::fstat(fd, &st) != 0) {
    error_number = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error_number = EISDIR;
  }
  if (error_number != 0) {
    ::close(fd);
    *error = OpenError(path, error_number);
    return -1;
  }
  return fd;
}

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path)
    : buffer_(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)) {
  std::string error;
  fd_ = OpenForReading(path, &error);
  if (fd_ < 0) throw ulvenor::Error(error);
  struct stat st;
  if (::fstat(fd_, &st) == 0) {
    stated_size_ = static_cast<int64_t>(st.st_size);
    regular_ = S_ISREG(st.st_mode);
    if (regular_) size_ = static_cast<uint64_t>(st.st_size);
  }
}

ReadOnlyFile::~ReadOnlyFile() { ::close(fd_); }

bool ReadOnlyFile::Fill(size_t wanted) {
  // A regular file's end is known: no call is spent on learning it again.
  if (regular_ && position_ >= size_) return false;
  uint64_t length = kBufferSize;
  if (position_ < read_ahead_end_) {
    length = std::min<uint64_t>(length, read_ahead_end_ - position_);
  } else {
    length = std::min<uint64_t>(length, wanted);
  }
  if (regular_) length = std::min<uint64_t>(length, size_ - position_);
  ssize_t got;
  do {
    got = ::pread(fd_, buffer_.get(), static_cast<size_t>(length), static_cast<off_t>(position_));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  buffer_start_ = position_;
  buffer_length_ = static_cast<size_t>(got);
  return true;
}

size_t ReadOnlyFile::Read(uint8_t* dst, size_t n) {
  // Offsets beyond what off_t holds are past the end of any file.
  if (position_ > static_cast<uint64_t>(INT64_MAX) - n) return 0;
  size_t done = 0;
  while (done < n) {
    if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_length_) {
      if (!Fill(n - done)) break;
    }
    size_t offset = static_cast<size_t>(position_ - buffer_start_);
    size_t take = std::min(n - done, buffer_length_ - offset);
    memcpy(dst + done, buffer_.get() + offset, take);
    done += take;
    position_ += take;
  }
  return done;
}

}  // namespace checkutils
