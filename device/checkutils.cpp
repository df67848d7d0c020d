// The small file facts the locator needs besides the reader: existence, size, and the combined test.
#include "device/checkutils.h"

#include <dirent.h>
#include <string.h>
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

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first name in byte order among the folder's entries that equals `name` ignoring ASCII case.
std::optional<std::string> MatchInFolder(const std::filesystem::path& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view candidate(entry->d_name);
    if (EqualsIgnoringAsciiCase(candidate, name) && (!best || candidate < *best)) best = std::string(candidate);
  }
  ::closedir(dir);
  return best;
}

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::optional<std::filesystem::path> FindPathAnyCase(const std::filesystem::path& root,
                                                     const std::vector<std::string>& parts) {
  std::filesystem::path exact = root;
  for (const std::string& part : parts) exact /= part;
  if (PathExists(exact)) return exact;
  std::filesystem::path found = root;
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;  // names, not steps
    if (PathExists(found / part)) {
      found /= part;
      continue;
    }
    const std::optional<std::string> match = MatchInFolder(found, part);
    if (!match) return std::nullopt;
    found /= *match;
  }
  return found;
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
