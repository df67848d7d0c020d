// Files created for this process's exclusive use. Linux: exclusive_file_posix.cpp.
#ifndef ULVENOR_PLATFORM_EXCLUSIVE_FILE_H_
#define ULVENOR_PLATFORM_EXCLUSIVE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// What stands at a file's path and keeps it from being created there, when it is not the folder's
// fault (a folder that is missing or not writable).
enum class FileRefusal {
  kNone,       // the folder's fault, or none
  kLink,       // a symbolic link
  kFifo,       // a FIFO (named pipe)
  kFolder,     // a folder
  kNotAFile,   // another special file (a socket, a device)
  kHardLink,   // a file with a second name
  kOtherUser,  // a file of another user
  kInUse,      // locked by another process (a second running copy)
};

// A file created (or truncated) for writing by this process alone. Linux: open(2) with O_NOFOLLOW,
// refused when an existing file is not the user's or has more than one link (a planted hard link),
// plus a non-blocking flock so that a second running copy of the program cannot clobber the first
// copy's file.
class ExclusiveFile {
 public:
  ExclusiveFile() = default;
  ~ExclusiveFile();
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;

  // Creates or truncates `path`. On failure returns false and sets *error to a message that names
  // the file and the reason: what stands at the path (*refusal says which), else the system's.
  bool Create(const std::filesystem::path& path, std::string* error, FileRefusal* refusal = nullptr);
  // Creates `path` anew, as Create does, after taking away what an earlier run may have left at
  // that name: a file of the user's own that no running copy holds (whatever its mode or its other
  // names) or an empty folder of the user's own. A link, another user's entry, a file a running copy
  // holds and a folder with anything in it are refused as Create refuses them. For a scratch file
  // that is renamed once complete.
  bool CreateAnew(const std::filesystem::path& path, std::string* error, FileRefusal* refusal = nullptr);
  // Writes all of `size` bytes; false on any failure (nothing is retried).
  bool Write(const void* data, std::size_t size);
  // Cuts the file to its first `size` bytes and writes on from there (a write that failed half-way
  // taken back); false on failure.
  bool Truncate(std::uint64_t size);
  void Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Reads a file such as ExclusiveFile writes, refusing what it refuses: a link, anything but a
// regular file, another user's file, a file with a second name. At most `limit` bytes; false, with
// *error_number set, when refused (ELOOP, EINVAL, EACCES, EMLINK), larger (EFBIG) or unreadable.
bool ReadExclusiveFile(const std::filesystem::path& path, std::size_t limit, std::string* bytes, int* error_number);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_EXCLUSIVE_FILE_H_
