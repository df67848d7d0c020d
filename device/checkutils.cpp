// The small file facts the locator needs besides the reader: existence, size, and the combined test.
#include "device/checkutils.h"

#include <algorithm>
#include <bit>
#include <cerrno>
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

size_t ProductIds::Count() const {
  size_t count = 0;
  for (uint64_t word : bits_) count += static_cast<size_t>(std::popcount(word));
  return count;
}

namespace {

// A lookup's state: where its trouble goes.
struct Lookup {
  platform::FileSource& files;
  LookTrouble* trouble;

  void Note(int error, const std::filesystem::path& where) const {
    if (trouble == nullptr || error == 0 || error == ENOENT || error == ENOTDIR) return;
    if (trouble->error == 0) {
      trouble->error = error;
      trouble->where = where;
    } else if (!trouble->late() && (error == ETIMEDOUT || error == ECANCELED)) {
      trouble->error = error;  // a late look outweighs an unreadable one
      trouble->where = where;
    }
  }
  bool Late() const { return trouble != nullptr && trouble->late(); }

  bool Exists(const std::filesystem::path& path) const {
    int error = 0;
    if (files.EntryExists(path, &error)) return true;
    Note(error, path);
    return false;
  }

  // The names among the folder's entries that equal `name` ignoring ASCII case, other than `name`
  // itself, in byte order.
  std::vector<std::string> Variants(const std::filesystem::path& folder, const std::string& name) const {
    std::vector<std::string> variants;
    std::vector<std::string> names;
    platform::FolderListing listing;
    if (!files.ListFolder(folder, &names, &listing)) Note(listing.error, folder);
    if (listing.cut && trouble != nullptr) trouble->cut.push_back(folder);
    for (std::string& candidate : names) {
      if (candidate != name && ulvenor::EqualsIgnoringAsciiCase(candidate, name))
        variants.push_back(std::move(candidate));
    }
    std::sort(variants.begin(), variants.end());
    return variants;
  }

  // Below `found`, the entry parts[index..]: exact names before variants, depth first.
  std::optional<std::filesystem::path> Below(const std::filesystem::path& found, const std::vector<std::string>& parts,
                                             size_t index) const {
    if (index == parts.size()) return found;
    const std::string& part = parts[index];
    if (part.empty() || part == "." || part == "..") return std::nullopt;  // names, not steps
    if (Exists(found / part)) {
      if (std::optional<std::filesystem::path> below = Below(found / part, parts, index + 1)) return below;
    }
    if (Late()) return std::nullopt;
    for (const std::string& variant : Variants(found, part)) {
      if (Late()) return std::nullopt;
      if (std::optional<std::filesystem::path> below = Below(found / variant, parts, index + 1)) return below;
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<std::filesystem::path> FindPathAnyCase(const std::filesystem::path& root,
                                                     const std::vector<std::string>& parts, platform::FileSource& files,
                                                     LookTrouble* trouble) {
  const Lookup lookup{files, trouble};
  std::filesystem::path exact = root;
  for (const std::string& part : parts) exact /= part;
  if (lookup.Exists(exact)) return exact;  // the usual case costs one lookup
  if (lookup.Late()) return std::nullopt;
  return lookup.Below(root, parts, 0);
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
