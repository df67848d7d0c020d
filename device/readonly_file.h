// A file opened for reading only and read through one fixed buffer, so that a scan made of many
// small reads costs one system call per buffer, not one per piece, in memory of constant size.
#ifndef ULVENOR_DEVICE_READONLY_FILE_H_
#define ULVENOR_DEVICE_READONLY_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace checkutils {

// Opens `path` for reading. A folder counts as a file that cannot be opened (open(2) would accept
// it). Returns the descriptor, or -1 with *error set to a message naming the file and the reason.
int OpenForReading(const std::filesystem::path& path, std::string* error);

class ReadOnlyFile {
 public:
  static constexpr size_t kBufferSize = 128 * 1024;

  // Throws ulvenor::Error when the file cannot be opened.
  explicit ReadOnlyFile(const std::filesystem::path& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // The size at the time of opening (0 for what is not a regular file).
  uint64_t size() const { return size_; }
  uint64_t position() const { return position_; }
  void Seek(uint64_t offset) { position_ = offset; }

  // Reads up to `n` bytes at the position and moves past them. Returns how many were read: fewer
  // than `n` only where the file ends early or cannot be read further.
  size_t Read(uint8_t* dst, size_t n);

 private:
  // Loads the buffer from the position on; false when nothing could be read there.
  bool Fill();

  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  size_t buffer_length_ = 0;   // valid bytes in buffer_
};

}  // namespace checkutils

#endif  // ULVENOR_DEVICE_READONLY_FILE_H_
