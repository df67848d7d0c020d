// Free functions on the map files of a navigator's drive: does a map file declare a product, does a
// path exist, how big is a file, and the combined test the locator makes for each candidate file.
#ifndef ULVENOR_DEVICE_CHECKUTILS_H_
#define ULVENOR_DEVICE_CHECKUTILS_H_

#include <array>
#include <cerrno>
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
  size_t Count() const;

 private:
  std::array<uint64_t, 1024> bits_{};
};

// A map file's product records are read no further than this many bytes from their start: a real
// map declares a few thousand products in far less, and a corrupt size field must not make a check
// read gigabytes.
inline constexpr uint64_t kMaxProductListBytes = 16 << 20;

// What one read of a map file tells: every product id for which MapFileHasProduct answers true
// (of those wanted, when the read stopped once it had them all), and the file's size as
// GetFileSize64 gives it, taken from the same open.
struct DeclaredProducts {
  ProductIds ids;
  int64_t size = 0;
  int error = 0;     // a read that failed part way (an errno value): the ids are those read before it
  bool cut = false;  // the product records ran past kMaxProductListBytes: those beyond were not read
};

// Reads the file once, to its last product record, through `files`; with `wanted`, only until
// every id of it is found. Throws as MapFileHasProduct does, only when the file cannot be opened.
DeclaredProducts ReadDeclaredProducts(const std::filesystem::path& file,
                                      platform::FileSource& files = platform::FileSource::System(),
                                      const ProductIds* wanted = nullptr);

// The same, never throwing: false, with *open_error set (an errno value), when the file cannot be
// opened.
bool TryReadDeclaredProducts(const std::filesystem::path& file, platform::FileSource& files, const ProductIds* wanted,
                             DeclaredProducts* products, int* open_error);

// True when the file system has an entry of that name; a folder counts. Never throws.
bool PathExists(const std::filesystem::path& path, platform::FileSource& files = platform::FileSource::System());

// What a lookup met besides the names: a look the file system did not answer, and listings cut.
struct LookTrouble {
  int error = 0;                           // the first look that failed other than for want of the entry
  std::filesystem::path where;             // what that look was of
  std::vector<std::filesystem::path> cut;  // folders that hold more names than a listing takes
  // The drive did not answer in time (or the look was stopped): the lookup gave up at once.
  bool late() const { return error == ETIMEDOUT || error == ECANCELED; }
};

// The entry `root`/`parts`... as the file system holds it, for file systems that tell letter case
// apart: the exact path when it exists; else the first path that exists when each component is
// taken by its exact name first, then by the folder's names that equal it ignoring ASCII case, in
// byte order. Empty when no such entry exists. Never throws. What it met besides goes into
// *trouble when given; a look that ran out of time ends the lookup.
std::optional<std::filesystem::path> FindPathAnyCase(const std::filesystem::path& root,
                                                     const std::vector<std::string>& parts,
                                                     platform::FileSource& files = platform::FileSource::System(),
                                                     LookTrouble* trouble = nullptr);

// The file's size in bytes; 0 when it cannot be had (missing, a folder, no permission).
int64_t GetFileSize64(const std::filesystem::path& path);

// True when the file declares the product and its size, then written to `size`, is below `limit`.
// `size` is left alone when the file does not declare the product or cannot be opened. Never throws.
bool CheckMapFile(uint16_t id, const std::filesystem::path& file, int64_t& size, int64_t limit);

}  // namespace checkutils

#endif  // ULVENOR_DEVICE_CHECKUTILS_H_
