// The bounded read of a small file, the same on every OS: it rests on FileSource alone.
#include "platform/files/files.h"

#include <algorithm>
#include <cerrno>

namespace platform {

bool ReadSmallFile(FileSource& files, const std::filesystem::path& path, size_t limit, std::string* bytes,
                   int* error_number) {
  std::unique_ptr<ReadableFile> file = files.Open(path, error_number);
  if (!file) return false;
  FileFacts facts;
  if (!file->Stat(&facts, error_number)) return false;
  // A folder opens fine on Linux but is no text file; a FIFO would block the reader.
  if (!facts.regular) {
    *error_number = facts.folder ? EISDIR : EINVAL;
    return false;
  }
  if (facts.size < 0 || static_cast<uint64_t>(facts.size) > limit) {
    *error_number = EFBIG;
    return false;
  }
  bytes->clear();
  char buffer[65536];
  for (;;) {
    // The size can change under the reader: no more than one byte beyond the limit is taken.
    if (bytes->size() > limit) {
      *error_number = EFBIG;
      return false;
    }
    const int64_t got =
        file->ReadAt(bytes->size(), buffer, std::min(sizeof buffer, limit + 1 - bytes->size()), error_number);
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace platform
