// Free functions on the map files of a navigator's drive: does a map file declare a product, does a
// path exist, how big is a file, and the combined test the locator makes for each candidate file.
#ifndef ULVENOR_DEVICE_CHECKUTILS_H_
#define ULVENOR_DEVICE_CHECKUTILS_H_

#include <cstdint>
#include <filesystem>

namespace checkutils {

// Whether the IMG or GPI file declares the product `id`; the extension (".img", ".gpi", any case)
// chooses the format, any other extension answers false.
// Throws ulvenor::Error (common/error.h) only when the file cannot be opened (missing, a folder,
// no permission); otherwise true/false, never throws.
bool MapFileHasProduct(uint16_t id, const std::filesystem::path& file);

// True when the file system has an entry of that name; a folder counts. Never throws.
bool PathExists(const std::filesystem::path& path);

// The file's size in bytes; 0 when it cannot be had (missing, a folder, no permission).
int64_t GetFileSize64(const std::filesystem::path& path);

// True when the file declares the product and its size, then written to `size`, is below `limit`.
// `size` is left alone when the file does not declare the product or cannot be opened. Never throws.
bool CheckMapFile(uint16_t id, const std::filesystem::path& file, int64_t& size, int64_t limit);

}  // namespace checkutils

#endif  // ULVENOR_DEVICE_CHECKUTILS_H_
