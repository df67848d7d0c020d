// Writes a seed corpus for file_wire_fuzz into the folder given as the only argument: one well-formed
// message of each kind, built by the same Writer both sides use, so that the fuzzer starts inside
// every decoder rather than at its first bound.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/files/file_wire.h"

namespace {

namespace wire = platform::wire;

// The input for decoder `kind`: its byte, then the body (the Writer's message without its length).
void Seed(const std::filesystem::path& folder, const std::string& name, uint8_t kind, wire::Writer& writer,
          std::string prefix = {}) {
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out << static_cast<char>(kind) << prefix << writer.Finish().substr(4);
}

wire::Writer Op(wire::Op op) {
  wire::Writer writer;
  writer.U8(static_cast<uint8_t>(op));
  return writer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  Seed(folder, "request-open", 0, Op(wire::Op::kOpen).Bytes("/media/NAVI/Garmin/gmapsupp.img"));
  Seed(folder, "request-stat", 0, Op(wire::Op::kStat).U32(1));
  Seed(folder, "request-read", 0, Op(wire::Op::kRead).U32(1).U64(4096).U32(65536));
  Seed(folder, "request-close", 0, Op(wire::Op::kClose).U32(1));
  Seed(folder, "request-exists", 0, Op(wire::Op::kExists).Bytes("/media/NAVI/Garmin"));
  Seed(folder, "request-list", 0, Op(wire::Op::kList).Bytes("/media/NAVI"));
  Seed(folder, "request-label", 0, Op(wire::Op::kLabel).Bytes("/media/NAVI").U32(8).U32(17));
  Seed(folder, "open", 1, wire::Writer().I32(0).U32(1));
  Seed(folder, "open-error", 1, wire::Writer().I32(2).U32(0));
  Seed(folder, "stat", 2, wire::Writer().I32(0).U8(1).U8(0).I64(123456));
  // The size asked (16 bytes) goes before the body.
  Seed(folder, "read", 3, wire::Writer().I32(0).Bytes(std::string_view("DSKIMG\0GARMIN", 13)),
       std::string("\x10\0\0\0", 4));
  Seed(folder, "read-error", 3, wire::Writer().I32(5).Bytes(""), std::string("\x10\0\0\0", 4));
  Seed(folder, "exists", 4, wire::Writer().U8(1).I32(0));
  Seed(folder, "exists-not", 4, wire::Writer().U8(0).I32(2));
  Seed(folder, "list", 5, wire::Writer().I32(0).U8(0).U32(3).Bytes("Garmin").Bytes("DCIM").Bytes("a b.txt"));
  Seed(folder, "list-cut", 5, wire::Writer().I32(0).U8(1).U32(1).Bytes("Garmin"));
  Seed(folder, "list-unreadable", 5, wire::Writer().I32(5).U8(0).U32(0));
  Seed(folder, "label", 6, wire::Writer().Bytes("NAVI"));
  return 0;
}
