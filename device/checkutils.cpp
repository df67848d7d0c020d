// The small file facts the locator needs besides the reader: existence, size, and the combined test.
#include "device/checkutils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "device/readonly_file.h"

namespace checkutils {

bool PathExists(const std::filesystem::path& path) {
  // The entry itself counts, as the attributes query sees it: a symlink is an entry even when
  // what it points to is gone.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int64_t GetFileSize64(const std::filesystem::path& path) {
  std::string error;
  int fd = OpenForReading(path, &error);
  if (fd < 0) return 0;
  struct stat st;
  int64_t size = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  ::close(fd);
  return size;
}

bool CheckMapFile(uint16_t id, const std::filesystem::path& file, int64_t& size, int64_t limit) {
  try {
    if (!MapFileHasProduct(id, file)) return false;
    size = GetFileSize64(file);  // asked only once the product is found
    return size < limit;
  } catch (...) {
    return false;  // in practice: the file cannot be opened
  }
}

}  // namespace checkutils
