// Free functions on the map files of a navigator's drive: does a map file declare a product, does a
// path exist, how big is a file, and the combined test the locator makes for each candidate file.
#ifndef ULVENOR_DEVICE_CHECKUTILS_H_
#define ULVENOR_DEVICE_CHECKUTILS_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/files.h"

namespace checkutils {

// Whether the IMG or GPI file declares the product `id`; the extension (".img", ".gpi", any case)
// chooses the format, any other extension answers false.
// Throws ulvenor::Error (common/error.h) only when the file cannot be opened (missing, a folder,
// no permission); otherwise true/false, never throws.
bool MapFileHasProduct(uint16_t id, const std::filesystem::path& file);

// A set of 16-bit product ids, of constant size whatever a file declares.
class ProductIds {
 public:
  void Add(uint16_t id) { bits_[id >> 6] |= uint64_t{1} << (id & 63); }
  bool Has(uint16_t id) const { return (bits_[id >> 6] >> (id & 63)) & 1; }

 private:
  std::array<uint64_t, 1024> bits_{};
};

// What one read of a map file tells: every product id for which MapFileHasProduct answers true,
// and the file's size as GetFileSize64 gives it, taken from the same open.
struct DeclaredProducts {
  ProductIds ids;
  int64_t size = 0;
};

// Reads the file once, to its last product record, through `files`. Throws as MapFileHasProduct
// does, only when the file cannot be opened.
DeclaredProducts ReadDeclaredProducts(const std::filesystem::path& file,
                                      platform::FileSource& files = platform::FileSource::System());

// True when the file system has an entry of that name; a folder counts. Never throws.
bool PathExists(const std::filesystem::path& path, platform::FileSource& files = platform::FileSource::System());

// The entry `root`/`parts`... as the file system holds it, for file systems that tell letter case
// apart: the exact path when it exists; else the first path that exists when each component is
// taken by its exact name first, then by the folder's names that equal it ignoring ASCII case, in
// byte order. Empty when no such entry exists. Never throws.
std::optional<std::filesystem::path> FindPathAnyCase(const std::filesystem::path& root,
                                                     const std::vector<std::string>& parts,
                                                     platform::FileSource& files = platform::FileSource::System());

// The file's size in bytes; 0 when it cannot be had (missing, a folder, no permission).
int64_t GetFileSize64(const std::filesystem::path& path);

// True when the file declares the product and its size, then written to `size`, is below `limit`.
// `size` is left alone when the file does not declare the product or cannot be opened. Never throws.
bool CheckMapFile(uint16_t id, const std::filesystem::path& file, int64_t& size, int64_t limit);

}  // namespace checkutils

#endif  // ULVENOR_DEVICE_CHECKUTILS_H_
