// A file opened for reading only and read through one fixed buffer, so that a scan made of many
// small reads costs one system call per buffer, not one per piece, in memory of constant size.
#ifndef ULVENOR_DEVICE_READONLY_FILE_H_
#define ULVENOR_DEVICE_READONLY_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/files/files.h"

namespace checkutils {

// Opens `path` for reading and states its facts from that same open. A folder counts as a file
// that cannot be opened (the OS would open it). Null, with *error set to a message naming the file
// and the reason, when it cannot be opened.
std::unique_ptr<platform::ReadableFile> OpenForReading(const std::filesystem::path& path, platform::FileFacts* facts,
                                                       std::string* error,
                                                       platform::FileSource& files = platform::FileSource::System());

// The message of a file that cannot be opened: its name and the system's reason.
std::string OpenErrorText(const std::filesystem::path& path, int error_number);

class ReadOnlyFile {
 public:
  // On a navigator every read crosses the cable: a read never asks for more than this.
  static constexpr size_t kBufferSize = 64 * 1024;

  // Throws ulvenor::Error when the file cannot be opened.
  explicit ReadOnlyFile(const std::filesystem::path& path,
                        platform::FileSource& files = platform::FileSource::System());
  // The same, never throwing: when the file cannot be opened, is_open() is false and *open_error
  // tells why (an errno value).
  ReadOnlyFile(const std::filesystem::path& path, platform::FileSource& files, int* open_error);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool is_open() const { return file_ != nullptr; }
  // The first read that failed (an errno value): the file ends there for the reader. 0 when none.
  int read_error() const { return read_error_; }
  // The size at the time of opening (0 for what is not a regular file).
  uint64_t size() const { return size_; }
  // The size as the file system states it for whatever was opened, as GetFileSize64 takes it.
  int64_t stated_size() const { return stated_size_; }
  uint64_t position() const { return position_; }
  void Seek(uint64_t offset) { position_ = offset; }

  // Reads ahead no further than `end`: from there on a read asks only for what the caller wants.
  // A scan that knows where its data ends so reads no buffer's worth beyond it.
  void LimitReadAhead(uint64_t end) { read_ahead_end_ = end; }

  // Reads up to `n` bytes at the position and moves past them. Returns how many were read: fewer
  // than `n` only where the file ends early or cannot be read further.
  size_t Read(uint8_t* dst, size_t n);

 private:
  // Loads the buffer from the position on, `wanted` bytes at least where the file holds them;
  // false when nothing could be read there.
  bool Fill(size_t wanted);

  std::unique_ptr<platform::ReadableFile> file_;
  bool regular_ = false;
  uint64_t size_ = 0;
  int64_t stated_size_ = 0;
  uint64_t position_ = 0;
  uint64_t read_ahead_end_ = UINT64_MAX;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  size_t buffer_length_ = 0;   // valid bytes in buffer_
  int read_error_ = 0;
  int open_error_ = 0;
};

}  // namespace checkutils

#endif  // ULVENOR_DEVICE_READONLY_FILE_H_
