// Writes a small IMG map file that declares the given product ids, with the writer the device tests
// use, so that a sample navigator can be laid out without any real map. Used by scripts/demo.
//
//   ulvenor-make-sample FILE ID...    (ID: 0 to 65535, as map files carry them)
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/mapfile_writer.h"

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::cerr << "Usage: ulvenor-make-sample FILE ID...\n"
                 "Writes an IMG map file that declares each product ID (0 to 65535).\n";
    return 64;
  }
  std::vector<mapfile_writer::Record> records;
  for (int i = 2; i < argc; ++i) {
    const std::string text = argv[i];
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 0xFFFF) {
      std::cerr << "ulvenor-make-sample: '" << text << "' is not a product id (0 to 65535)\n";
      return 64;
    }
    records.push_back({'F', mapfile_writer::ProductData(static_cast<uint16_t>(value))});
  }
  const std::filesystem::path file = argv[1];
  const mapfile_writer::Bytes bytes = mapfile_writer::Build(mapfile_writer::TypicalImg(records));
  mapfile_writer::WriteFile(file, bytes);
  // The writer reports nothing itself: a file of the wrong size means it could not be written.
  std::error_code ec;
  if (std::filesystem::file_size(file, ec) != bytes.size() || ec) {
    std::cerr << "ulvenor-make-sample: cannot write " << file.string() << "\n";
    return 1;
  }
  return 0;
}
