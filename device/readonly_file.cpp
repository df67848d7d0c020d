/*
 * Opens files through a FileSource and reads them through one buffer. Fill loads the buffer at the
 * current position. Its size is bounded by the read-ahead limit and, for a regular file, by the
 * size known from opening. Read copies out of the buffer and refills whenever the position leaves
 * it. Seek only moves the position, so going back inside the buffered range costs no read.
 */
#include "device/readonly_file.h"

#include <string.h>

#include <algorithm>
#include <cerrno>

#include "common/error.h"
#include "platform/files/files.h"
#include "platform/text/codeset.h"

namespace checkutils {

std::string OpenErrorText(const std::filesystem::path& path, int error_number) {
  return "Cannot open file \"" + platform::PathText(path) + "\". " + platform::SystemErrorText(error_number);
}

namespace {

// OpenForReading with the reason as an errno value.
std::unique_ptr<platform::ReadableFile> OpenFile(const std::filesystem::path& path, platform::FileFacts* facts,
                                                 int* error_number, platform::FileSource& files) {
  std::unique_ptr<platform::ReadableFile> file = files.Open(path, error_number);
  if (file && !file->Stat(facts, error_number)) {
    file.reset();
  } else if (file && facts->folder) {
    file.reset();
    *error_number = EISDIR;
  }
  return file;
}

}  // namespace

std::unique_ptr<platform::ReadableFile> OpenForReading(const std::filesystem::path& path, platform::FileFacts* facts,
                                                       std::string* error, platform::FileSource& files) {
  int error_number = 0;
  std::unique_ptr<platform::ReadableFile> file = OpenFile(path, facts, &error_number, files);
  if (!file) *error = OpenErrorText(path, error_number);
  return file;
}

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path, platform::FileSource& files)
    : ReadOnlyFile(path, files, &open_error_) {
  // The delegating constructor has already stored the reason in open_error_.
  if (!file_) throw ulvenor::Error(OpenErrorText(path, open_error_));
}

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path, platform::FileSource& files, int* open_error) {
  platform::FileFacts facts;
  file_ = OpenFile(path, &facts, open_error, files);
  if (!file_) return;
  buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  stated_size_ = facts.size;
  regular_ = facts.regular;
  if (regular_) size_ = static_cast<uint64_t>(facts.size);
}

ReadOnlyFile::~ReadOnlyFile() = default;

bool ReadOnlyFile::Fill(size_t wanted) {
  // A regular file's end is known: no call is spent on learning it again.
  if (regular_ && position_ >= size_) return false;
  uint64_t length = kBufferSize;
  // Inside the read-ahead bound, a read takes a full buffer but stops at the bound. Example: with
  // the bound at 0x1200 and the position at 0x1000, it reads 512 bytes. Past the bound, it reads
  // only what the caller still wants.
  if (position_ < read_ahead_end_) {
    length = std::min<uint64_t>(length, read_ahead_end_ - position_);
  } else {
    length = std::min<uint64_t>(length, wanted);
  }
  if (regular_) length = std::min<uint64_t>(length, size_ - position_);
  int error_number = 0;
  const int64_t got = file_->ReadAt(position_, buffer_.get(), static_cast<size_t>(length), &error_number);
  // Only the first failure is kept. A failure that gives no errno counts as EIO.
  if (got < 0 && read_error_ == 0) read_error_ = error_number != 0 ? error_number : EIO;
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
    // A fill shorter than asked leaves done < n, so the loop fills again from the new position.
    size_t take = std::min(n - done, buffer_length_ - offset);
    memcpy(dst + done, buffer_.get() + offset, take);
    done += take;
    position_ += take;
  }
  return done;
}

}  // namespace checkutils
