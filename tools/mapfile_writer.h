// Builds small IMG and GPI map files byte by byte for the tests, the benchmark, the fuzz seeds and
// the demo's sample, so that no binary fixture has to be kept.
#ifndef ULVENOR_TOOLS_MAPFILE_WRITER_H_
#define ULVENOR_TOOLS_MAPFILE_WRITER_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mapfile_writer {

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes& b, uint64_t at, const uint8_t* data, size_t n) {
  if (b.size() < at + n) b.resize(at + n);
  for (size_t i = 0; i < n; ++i) b[at + i] = data[i];
}
inline void Put8(Bytes& b, uint64_t at, uint8_t v) { Put(b, at, &v, 1); }
inline void Put16(Bytes& b, uint64_t at, uint16_t v) {
  const uint8_t le[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Put(b, at, le, 2);
}
inline void Put32(Bytes& b, uint64_t at, uint32_t v) {
  const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                         static_cast<uint8_t>(v >> 24)};
  Put(b, at, le, 4);
}
inline void PutText(Bytes& b, uint64_t at, const std::string& s) {
  Put(b, at, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Data of a product record: two bytes the reader passes over, then the id.
inline Bytes ProductData(uint16_t id, uint8_t filler = 0) {
  return {filler, filler, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
}

struct Record {
  char type;
  Bytes data;
};

// Size in the file of records back to back (type, 16-bit length, data).
inline uint32_t RecordsSize(const std::vector<Record>& records) {
  uint32_t size = 0;
  for (const Record& r : records) size += 3 + static_cast<uint32_t>(r.data.size());
  return size;
}

inline uint64_t PutRecords(Bytes& b, uint64_t at, const std::vector<Record>& records) {
  for (const Record& r : records) {
    Put8(b, at, static_cast<uint8_t>(r.type));
    Put16(b, at + 1, static_cast<uint16_t>(r.data.size()));
    Put(b, at + 3, r.data.data(), r.data.size());
    at += 3 + r.data.size();
  }
  return at;
}

struct Entry {
  uint8_t flag = 1;
  std::string type = "TRE";  // three letters
  uint32_t size = 0;
  uint16_t first_block = 0;
};

inline void PutEntry(Bytes& b, uint64_t at, const Entry& e) {
  Put8(b, at, e.flag);
  PutText(b, at + 1, "00000001");
  PutText(b, at + 9, e.type);
  Put32(b, at + 12, e.size);
  Put16(b, at + 32, e.first_block);
  for (uint64_t i = 34; i < 512; i += 2) Put16(b, at + i, 0xFFFF);  // unused block slots
}

// An IMG file: the header fields, a directory, and MPS records at mps_block times the block size.
struct Img {
  std::string signature = "DSKI";
  uint8_t exponent1 = 9;  // block size 512 by default
  uint8_t exponent2 = 0;
  bool far_directory = false;  // directory at 0x1000 (position byte 0) rather than 0x400
  std::vector<Entry> entries;
  uint16_t mps_block = 0;
  std::vector<Record> records;
};

inline uint64_t DirectoryStart(const Img& img) { return img.far_directory ? 0x1000 : 0x400; }

inline Bytes Build(const Img& img) {
  Bytes b(0x400, 0);
  PutText(b, 0x10, img.signature);
  Put8(b, 0x61, img.exponent1);
  Put8(b, 0x62, img.exponent2);
  if (img.far_directory) Put8(b, 0x400, 0);
  uint64_t at = DirectoryStart(img);
  for (const Entry& e : img.entries) {
    PutEntry(b, at, e);
    at += 512;
  }
  const uint64_t block_size = uint64_t{1} << ((img.exponent1 + img.exponent2) % 32);
  if (!img.records.empty()) PutRecords(b, img.mps_block * block_size, img.records);
  return b;
}

// The usual shape: one other subfile, then the MPS entry (block 4 at 512 bytes: offset 2048)
// holding `records`, the MPS entry's size covering exactly those records.
inline Img TypicalImg(std::vector<Record> records) {
  Img img;
  img.mps_block = 4;
  img.entries = {Entry{1, "TRE", 100, 3}, Entry{1, "MPS", RecordsSize(records), 4}};
  img.records = std::move(records);
  return img;
}

// A GPI file: the byte L at offset 4, the id at L + 7.
inline Bytes Gpi(uint8_t l, uint16_t id) {
  Bytes b(uint64_t{l} + 9, 0x55);
  Put8(b, 4, l);
  Put16(b, uint64_t{l} + 7, id);
  return b;
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& b) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace mapfile_writer

#endif  // ULVENOR_TOOLS_MAPFILE_WRITER_H_
