// Writes a seed corpus for mapfile_fuzz into the folder given as the only argument: files of the
// shapes the reader knows, so that the fuzzer starts past the signature and the directory, each read
// directly and through the door.
#include <filesystem>
#include <string>

#include "tools/mapfile_writer.h"

using namespace mapfile_writer;

namespace {

// Each seed twice: read directly, and through the door (the file helper: bit 2 of the first byte).
void Seed(const std::filesystem::path& folder, const std::string& name, uint8_t kind, const Bytes& content) {
  for (const bool door : {false, true}) {
    Bytes input = {static_cast<uint8_t>(kind | (door ? 4 : 0)), 0x34, 0x12};
    input.insert(input.end(), content.begin(), content.end());
    WriteFile(folder / (door ? name + "-door" : name), input);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  const std::vector<Record> records = {{'V', {1, 2, 3}}, {'L', ProductData(0x4321)}, {'F', ProductData(0x1234)}};
  Seed(folder, "near", 0, Build(TypicalImg(records)));
  Img far = TypicalImg(records);
  far.far_directory = true;
  far.mps_block = far.entries.back().first_block = 12;
  Seed(folder, "far", 2, Build(far));
  Img big_blocks = TypicalImg(records);
  big_blocks.exponent2 = 3;
  big_blocks.mps_block = big_blocks.entries.back().first_block = 1;
  Seed(folder, "blocks", 0, Build(big_blocks));
  Seed(folder, "gpi", 1, Gpi(10, 0x1234));
  return 0;
}
