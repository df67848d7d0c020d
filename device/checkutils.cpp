// The small file facts the locator needs besides the reader: existence, size, and the combined test.
#include "device/checkutils.h"

#include <algorithm>
#include <string>

#include "common/ascii.h"
#include "device/readonly_file.h"
#include "platform/files/files.h"

namespace checkutils {

bool PathExists(const std::filesystem::path& path, platform::FileSource& files) {
  // The entry itself counts, as the attributes query sees it: a symlink is an entry even when
  // what it points to is gone.
  return files.EntryExists(path);
}

namespace {

// The names among the folder's entries that equal `name` ignoring ASCII case, other than `name`
// itself, in byte order.
std::vector<std::string> VariantsInFolder(const std::filesystem::path& folder, const std::string& name,
                                          platform::FileSource& files) {
  std::vector<std::string> variants;
  std::vector<std::string> names;
  files.ListFolder(folder, &names);
  for (std::string& candidate : names) {
    if (candidate != name && ulvenor::EqualsIgnoringAsciiCase(candidate, name))
      variants.push_back(std::move(candidate));
  }
  std::sort(variants.begin(), variants.end());
  return variants;
}

// Below `found`, the entry parts[index..]: exact names before variants, depth first.
std::optional<std::filesystem::path> FindBelow(const std::filesystem::path& found,
                                               const std::vector<std::string>& parts, size_t index,
                                               platform::FileSource& files) {
  if (index == parts.size()) return found;
  const std::string& part = parts[index];
  if (part.empty() || part == "." || part == "..") return std::nullopt;  // names, not steps
  if (PathExists(found / part, files)) {
    if (std::optional<std::filesystem::path> below = FindBelow(found / part, parts, index + 1, files)) return below;
  }
  for (const std::string& variant : VariantsInFolder(found, part, files)) {
    if (std::optional<std::filesystem::path> below = FindBelow(found / variant, parts, index + 1, files)) {
      return below;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> FindPathAnyCase(const std::filesystem::path& root,
                                                     const std::vector<std::string>& parts,
                                                     platform::FileSource& files) {
  std::filesystem::path exact = root;
  for (const std::string& part : parts) exact /= part;
  if (PathExists(exact, files)) return exact;  // the usual case costs one lookup
  return FindBelow(root, parts, 0, files);
}

int64_t GetFileSize64(const std::filesystem::path& path) {
  std::string error;
  platform::FileFacts facts;
  return OpenForReading(path, &facts, &error) ? facts.size : 0;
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
