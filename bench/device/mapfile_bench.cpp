// The reader on a large gmapsupp-like file: 2,500 directory entries before the MPS entry, 1,000
// MPS records with the match in the last, and a sparse tail up to 2 GiB. Besides the time per call
// it reports what the calls cost in reads (from /proc/self/io) against the bytes the scan walks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/checkutils.h"
#include "tests/device/mapfile_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace mapfile_writer;

constexpr uint16_t kId = 0x2a17;
constexpr int kEntriesBeforeMps = 2500;
constexpr int kRecords = 1000;
constexpr uint64_t kFileSize = uint64_t{2} << 30;
constexpr const char* kFileName = "gmapsupp.img";

struct BigMap {
  fs::path path;
  uint64_t walked = 0;  // header fields + directory entries + MPS records up to the match
};

BigMap WriteBigMap() {
  Img img;
  img.exponent1 = 9;  // blocks of 4 KiB
  img.exponent2 = 3;
  const char* types[] = {"TRE", "RGN", "LBL", "NET", "NOD"};
  for (int i = 0; i < kEntriesBeforeMps; ++i) img.entries.push_back(Entry{1, types[i % 5], 40000, 0});
  for (int i = 0; i < kRecords; ++i) {
    const bool last = i == kRecords - 1;
    Bytes data = ProductData(last ? kId : static_cast<uint16_t>(1000 + i));
    if (!last) data.insert(data.end(), 20 + i % 60, 'a' + i % 26);  // product and family names
    img.records.push_back({"FLP"[i % 3], data});
  }
  const uint64_t directory_end = DirectoryStart(img) + (kEntriesBeforeMps + 1) * 512;
  img.mps_block = static_cast<uint16_t>((directory_end + 4095) / 4096);
  img.entries.push_back(Entry{1, "MPS", RecordsSize(img.records), img.mps_block});

  BigMap map;
  map.path = fs::path(ULVENOR_BENCH_SCRATCH) / kFileName;
  WriteFile(map.path, Build(img));
  fs::resize_file(map.path, kFileSize);
  map.walked = 4 + 2 + 1 + (kEntriesBeforeMps + 1) * 512 + RecordsSize(img.records);
  return map;
}

struct IoCounters {
  uint64_t rchar = 0;  // bytes asked of read-like system calls
  uint64_t syscr = 0;  // read-like system calls
};

IoCounters ReadIoCounters() {
  std::ifstream in("/proc/self/io");
  IoCounters io;
  std::string key;
  uint64_t value;
  while (in >> key >> value) {
    if (key == "rchar:") io.rchar = value;
    if (key == "syscr:") io.syscr = value;
  }
  return io;
}

void BM_MapFileHasProduct(benchmark::State& state) {
  static const BigMap map = WriteBigMap();
  const IoCounters before = ReadIoCounters();
  for (auto _ : state) {
    bool found = checkutils::MapFileHasProduct(kId, map.path);
    if (!found) state.SkipWithError("product not found");
    benchmark::DoNotOptimize(found);
  }
  const IoCounters after = ReadIoCounters();
  const double calls = static_cast<double>(state.iterations());
  state.counters["read_bytes_per_call"] = static_cast<double>(after.rchar - before.rchar) / calls;
  state.counters["read_calls_per_call"] = static_cast<double>(after.syscr - before.syscr) / calls;
  state.counters["walked_bytes"] = static_cast<double>(map.walked);
  state.counters["file_bytes"] = static_cast<double>(kFileSize);
}
BENCHMARK(BM_MapFileHasProduct)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(fs::path(ULVENOR_BENCH_SCRATCH) / kFileName);  // 2 GiB to whoever copies the tree
  return 0;
}
