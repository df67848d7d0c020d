// The reader on a large gmapsupp-like file: 2,500 directory entries before the MPS entry, 1,000
// MPS records with the match in the last, and a sparse tail up to 2 GiB. Besides the time per call
// it reports what the calls cost in reads (from /proc/self/io) against the bytes the scan walks.
// Then the whole search of a drive whose four candidates are such files, for catalogues of 100,
// 1,000 and 10,000 entries: bytes read, read calls and time per search. Last the same search
// through the machine's files and through the file helper (FileSource::Abandonable), with the
// calls each file source answers counted: the bytes and calls must be the same, the time is the
// helper's cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/checkutils.h"
#include "device/locator.h"
#include "platform/files/files.h"
#include "tools/mapfile_writer.h"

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
  uint64_t needed = 0;  // header, directory up to the MPS entry, MPS records
};

BigMap WriteBigMap(const fs::path& path, uint16_t last_id) {
  Img img;
  img.exponent1 = 9;  // blocks of 4 KiB
  img.exponent2 = 3;
  const char* types[] = {"TRE", "RGN", "LBL", "NET", "NOD"};
  for (int i = 0; i < kEntriesBeforeMps; ++i) img.entries.push_back(Entry{1, types[i % 5], 40000, 0});
  for (int i = 0; i < kRecords; ++i) {
    const bool last = i == kRecords - 1;
    Bytes data = ProductData(last ? last_id : static_cast<uint16_t>(1000 + i));
    if (!last) data.insert(data.end(), 20 + i % 60, 'a' + i % 26);  // product and family names
    img.records.push_back({"FLP"[i % 3], data});
  }
  const uint64_t directory_end = DirectoryStart(img) + (kEntriesBeforeMps + 1) * 512;
  img.mps_block = static_cast<uint16_t>((directory_end + 4095) / 4096);
  img.entries.push_back(Entry{1, "MPS", RecordsSize(img.records), img.mps_block});

  BigMap map;
  map.path = path;
  WriteFile(map.path, Build(img));
  fs::resize_file(map.path, kFileSize);
  map.walked = 4 + 2 + 1 + (kEntriesBeforeMps + 1) * 512 + RecordsSize(img.records);
  map.needed = directory_end + RecordsSize(img.records);
  return map;
}

BigMap WriteBigMap() { return WriteBigMap(fs::path(ULVENOR_BENCH_SCRATCH) / kFileName, kId); }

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

// A navigator whose four candidates are all large map files; the catalogue's last entry is the
// product of the last candidate, so every entry before it is tried on all four.
struct Navigator {
  fs::path root;
  uint64_t needed = 0;  // per file: header, directory up to the MPS entry, MPS records
};

const Navigator& FourLargeCandidates() {
  static const Navigator navigator = [] {
    Navigator n;
    n.root = fs::path(ULVENOR_BENCH_SCRATCH) / "navigator";
    const checkutils::MapFileSettings settings;
    uint16_t id = 0x3000;
    for (const fs::path& file : checkutils::CandidateMapFiles(n.root, settings)) {
      n.needed = WriteBigMap(file, id++).needed;
    }
    return n;
  }();
  return navigator;
}

std::vector<int32_t> Catalogue(int64_t entries) {
  std::vector<int32_t> ids;
  for (int64_t i = 0; i + 1 < entries; ++i) ids.push_back(static_cast<int32_t>(0x8000 + i));  // on no candidate
  ids.push_back(0x3003);  // in .system/gmapprom.img, the last candidate
  return ids;
}

// The wizard's device step: one search of the drive, entries in catalogue order until the first match.
void BM_DeviceSearch(benchmark::State& state) {
  const Navigator& navigator = FourLargeCandidates();
  const std::vector<int32_t> catalogue = Catalogue(state.range(0));
  const IoCounters before = ReadIoCounters();
  for (auto _ : state) {
    checkutils::DeviceSearch search(navigator.root, checkutils::MapFileSettings{});
    bool found = false;
    for (int32_t id : catalogue) {
      if ((found = search.FindProductOnDevice(id, nullptr).has_value())) break;
    }
    if (!found) state.SkipWithError("product not found");
  }
  const IoCounters after = ReadIoCounters();
  const double searches = static_cast<double>(state.iterations());
  state.counters["entries"] = static_cast<double>(catalogue.size());
  state.counters["read_bytes_per_search"] = static_cast<double>(after.rchar - before.rchar) / searches;
  state.counters["read_calls_per_search"] = static_cast<double>(after.syscr - before.syscr) / searches;
  state.counters["needed_bytes"] = 4.0 * static_cast<double>(navigator.needed);
  state.counters["goal_bytes"] = 4.0 * static_cast<double>(navigator.needed + 64 * 1024);
}
BENCHMARK(BM_DeviceSearch)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// For comparison: every entry searched afresh, reading the candidates again each time.
void BM_EntryByEntry(benchmark::State& state) {
  const Navigator& navigator = FourLargeCandidates();
  const std::vector<int32_t> catalogue = Catalogue(state.range(0));
  const IoCounters before = ReadIoCounters();
  for (auto _ : state) {
    for (int32_t id : catalogue) {
      if (checkutils::FindProductOnDevice(id, navigator.root, checkutils::MapFileSettings{}, nullptr)) break;
    }
  }
  const IoCounters after = ReadIoCounters();
  const double searches = static_cast<double>(state.iterations());
  state.counters["entries"] = static_cast<double>(catalogue.size());
  state.counters["read_bytes_per_search"] = static_cast<double>(after.rchar - before.rchar) / searches;
  state.counters["read_calls_per_search"] = static_cast<double>(after.syscr - before.syscr) / searches;
}
BENCHMARK(BM_EntryByEntry)->Arg(100)->Unit(benchmark::kMillisecond);

// Counts what the search asks of a file source: reads, the bytes they gave, and every other call.
class CountingFiles : public platform::FileSource {
 public:
  explicit CountingFiles(platform::FileSource& inner) : inner_(inner) {}
  uint64_t reads = 0;
  uint64_t bytes = 0;
  uint64_t other_calls = 0;

  std::unique_ptr<platform::ReadableFile> Open(const fs::path& path, int* error_number) override {
    ++other_calls;
    std::unique_ptr<platform::ReadableFile> file = inner_.Open(path, error_number);
    if (!file) return file;
    return std::make_unique<File>(std::move(file), this);
  }
  bool EntryExists(const fs::path& path, int* error_number) override {
    ++other_calls;
    return inner_.EntryExists(path, error_number);
  }
  bool ListFolder(const fs::path& folder, std::vector<std::string>* names, platform::FolderListing* listing) override {
    ++other_calls;
    return inner_.ListFolder(folder, names, listing);
  }
  bool FileSystemLabel(const fs::path& mount_point, unsigned major, unsigned minor, std::string* label,
                       int* error_number) override {
    ++other_calls;
    return inner_.FileSystemLabel(mount_point, major, minor, label, error_number);
  }

 private:
  class File : public platform::ReadableFile {
   public:
    File(std::unique_ptr<platform::ReadableFile> inner, CountingFiles* owner)
        : inner_(std::move(inner)), owner_(owner) {}
    bool Stat(platform::FileFacts* facts, int* error_number) override {
      ++owner_->other_calls;
      return inner_->Stat(facts, error_number);
    }
    int64_t ReadAt(uint64_t offset, void* dst, size_t n, int* error_number) override {
      ++owner_->reads;
      const int64_t got = inner_->ReadAt(offset, dst, n, error_number);
      if (got > 0) owner_->bytes += static_cast<uint64_t>(got);
      return got;
    }

   private:
    std::unique_ptr<platform::ReadableFile> inner_;
    CountingFiles* owner_;
  };
  platform::FileSource& inner_;
};

// One search of the drive through the machine's files (0) or the file helper (1).
void BM_DeviceSearchThrough(benchmark::State& state) {
  const Navigator& navigator = FourLargeCandidates();
  const std::vector<int32_t> catalogue = Catalogue(1000);
  platform::AbandonableOptions options;
  options.helper = ULVENOR_FILES_HELPER;
  std::unique_ptr<platform::FileSource> helper = platform::FileSource::Abandonable(options);
  CountingFiles files(state.range(0) == 0 ? platform::FileSource::System() : *helper);
  for (auto _ : state) {
    checkutils::DeviceSearch search(navigator.root, checkutils::MapFileSettings{}, {}, files);
    bool found = false;
    for (int32_t id : catalogue) {
      if ((found = search.FindProductOnDevice(id, nullptr).has_value())) break;
    }
    if (!found) state.SkipWithError("product not found");
  }
  const double searches = static_cast<double>(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "machine's files" : "file helper");
  state.counters["read_bytes_per_search"] = static_cast<double>(files.bytes) / searches;
  state.counters["read_calls_per_search"] = static_cast<double>(files.reads) / searches;
  state.counters["other_calls_per_search"] = static_cast<double>(files.other_calls) / searches;
}
BENCHMARK(BM_DeviceSearchThrough)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Sparse files of 2 GiB each, to whoever copies the tree.
  std::filesystem::remove(fs::path(ULVENOR_BENCH_SCRATCH) / kFileName);
  std::filesystem::remove_all(fs::path(ULVENOR_BENCH_SCRATCH) / "navigator");
  return 0;
}
