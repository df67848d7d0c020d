// The map file product reader: does an IMG or GPI file declare a given 16-bit product id.
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/error.h"
#include "device/checkutils.h"
#include "device/readonly_file.h"

namespace checkutils {

namespace {

// Every record of the MPS scan is read whole into this one buffer; a record's 16-bit length
// always fits.
constexpr size_t kRecordBufferSize = 256 * 1024;

constexpr uint64_t kSignatureOffset = 0x10;
constexpr uint64_t kBlockExponentsOffset = 0x61;
constexpr uint64_t kDirectoryPositionOffset = 0x400;
constexpr uint64_t kDirectoryNear = 0x400;
constexpr uint64_t kDirectoryFar = 0x1000;
constexpr uint64_t kEntrySize = 512;
constexpr uint64_t kEntryBlocksOffset = 32;
// A GPI file's id lies within its first 255 + 7 + 2 bytes.
constexpr uint64_t kGpiEnd = 255 + 7 + 2;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// From the last dot of the last path component to its end, upper-cased; empty without a dot.
std::string UpperExtension(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  return ulvenor::AsciiUpper(std::string_view(name).substr(dot));
}

bool ReadAt(ReadOnlyFile& file, uint64_t offset, uint8_t* dst, size_t n) {
  file.Seek(offset);
  return file.Read(dst, n) == n;
}

bool IsMps(const uint8_t* type) { return type[0] == 'M' && type[1] == 'P' && type[2] == 'S'; }

bool IsProductRecord(uint8_t type) { return type == 'F' || type == 'L' || type == 'P'; }

struct MpsLocation {
  uint64_t start;     // first block number times block size
  uint32_t end;       // start plus subfile size, modulo 2^32
  uint64_t read_end;  // start plus subfile size: where reading ahead stops
};

// Scans the directory for the MPS subfile. The first entry whose flag byte is 0 or whose type is
// MPS ends the scan; so does the end of the file, since real directories need carry no end marker.
bool FindMpsSubfile(ReadOnlyFile& file, MpsLocation* mps) {
  // The header and the first directory entry, near or far, in one small read: a small map file
  // holds its MPS records there too, and a larger one is read on in full buffers.
  file.LimitReadAhead(kDirectoryFar + kEntrySize);
  uint8_t signature[4];
  if (!ReadAt(file, kSignatureOffset, signature, 4) || memcmp(signature, "DSKI", 4) != 0) return false;
  uint8_t exponents[2];
  if (!ReadAt(file, kBlockExponentsOffset, exponents, 2)) return false;
  const uint32_t block_size = uint32_t{1} << ((exponents[0] + exponents[1]) % 32);
  uint8_t position_byte;
  if (!ReadAt(file, kDirectoryPositionOffset, &position_byte, 1)) return false;

  file.LimitReadAhead(UINT64_MAX);
  uint64_t entry = position_byte == 0 ? kDirectoryFar : kDirectoryNear;
  uint8_t head[16];
  for (;; entry += kEntrySize) {
    if (!ReadAt(file, entry, head, sizeof head)) return false;
    const uint8_t flag = head[0];
    if (IsMps(head + 9)) break;  // used whatever its flag byte
    if (flag == 0) return false;
  }
  uint8_t first_block[2];
  if (!ReadAt(file, entry + kEntryBlocksOffset, first_block, 2)) return false;
  const uint32_t subfile_size = Le32(head + 12);
  mps->start = uint64_t{Le16(first_block)} * block_size;
  mps->end = static_cast<uint32_t>(mps->start + subfile_size);
  mps->read_end = mps->start + subfile_size;
  return true;
}

// Both end tests come before each record; a record that starts before the subfile's end is read
// and tested whole even where it runs past it. Calls `declared` with the id of each product record
// until it answers true; returns whether it did.
// With `cut`, the records are read no further than kMaxProductListBytes from the subfile's start
// (*cut tells when that stopped the scan).
template <typename Declared>
bool ScanMpsRecords(ReadOnlyFile& file, const MpsLocation& mps, uint8_t* record, Declared declared, bool* cut) {
  file.Seek(mps.start);
  file.LimitReadAhead(cut != nullptr ? std::min(mps.read_end, mps.start + kMaxProductListBytes) : mps.read_end);
  for (;;) {
    const uint64_t position = file.position();
    if (position >= file.size()) return false;
    if (static_cast<uint32_t>(position) >= mps.end) return false;
    if (cut != nullptr && position - mps.start >= kMaxProductListBytes) {
      *cut = true;
      return false;
    }
    uint8_t header[3];
    if (file.Read(header, 3) != 3) return false;
    const uint16_t length = Le16(header + 1);
    if (file.Read(record, length) != length) return false;
    // A record too short to hold an id declares none; stale bytes of an earlier record do not count.
    if (IsProductRecord(header[0]) && length >= 4 && declared(Le16(record + 2))) return true;
  }
}

template <typename Declared>
bool ScanImg(ReadOnlyFile& file, Declared declared, bool* cut) {
  MpsLocation mps;
  if (!FindMpsSubfile(file, &mps)) return false;
  auto record = std::make_unique_for_overwrite<uint8_t[]>(kRecordBufferSize);
  return ScanMpsRecords(file, mps, record.get(), declared, cut);
}

template <typename Declared>
bool ScanGpi(ReadOnlyFile& file, Declared declared) {
  file.LimitReadAhead(kGpiEnd);
  uint8_t l;
  if (!ReadAt(file, 4, &l, 1)) return false;
  uint8_t product[2];
  if (!ReadAt(file, uint64_t{l} + 7, product, 2)) return false;
  return declared(Le16(product));
}

// Opens the file (the only step that throws; it is closed on every way out) and hands each
// product id it declares to `declared` until that answers true.
template <typename Declared>
bool ScanMapFile(ReadOnlyFile& input, const std::filesystem::path& file, Declared declared, bool* cut = nullptr) {
  const std::string extension = UpperExtension(file);
  if (extension == ".IMG") return ScanImg(input, declared, cut);
  if (extension == ".GPI") return ScanGpi(input, declared);
  return false;
}

}  // namespace

bool MapFileHasProduct(uint16_t id, const std::filesystem::path& file) {
  ReadOnlyFile input(file);
  return ScanMapFile(input, file, [id](uint16_t declared) { return declared == id; });
}

bool TryReadDeclaredProducts(const std::filesystem::path& file, platform::FileSource& files, const ProductIds* wanted,
                             DeclaredProducts* products, int* open_error) {
  *products = {};
  ReadOnlyFile input(file, files, open_error);
  if (!input.is_open()) return false;
  products->size = input.stated_size();
  // Every record is wanted, or every record until the last wanted id is found.
  size_t missing = wanted != nullptr ? wanted->Count() : SIZE_MAX;
  ScanMapFile(
      input, file,
      [&](uint16_t declared) {
        if (wanted != nullptr && wanted->Has(declared) && !products->ids.Has(declared)) --missing;
        products->ids.Add(declared);
        return missing == 0;
      },
      &products->cut);
  products->error = input.read_error();
  return true;
}

DeclaredProducts ReadDeclaredProducts(const std::filesystem::path& file, platform::FileSource& files,
                                      const ProductIds* wanted) {
  DeclaredProducts products;
  int open_error = 0;
  if (!TryReadDeclaredProducts(file, files, wanted, &products, &open_error)) {
    throw ulvenor::Error(OpenErrorText(file, open_error));
  }
  return products;
}

}  // namespace checkutils
