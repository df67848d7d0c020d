// Figures for hostile catalogues: a 9 MB literal `isotime` loaded and written to the run log (time
// that must grow in proportion to the length: 3 MB, 6 MB and 9 MB are shown side by side), and a
// catalogue of entity references in an attribute (a 30 KB file that would read as 18 MB) refused,
// with the size of the log it leaves.
//
// Run: build/bench/core/hostile_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/loader.h"
#include "common/error.h"
#include "core/runlog.h"

namespace {

const std::filesystem::path kScratch = std::filesystem::path(ULVENOR_BENCH_SCRATCH) / "hostile-scratch";

core::RunLogOptions LogOptions() {
  core::RunLogOptions o;
  o.dir = kScratch.string() + "/";
  o.codeset = "UTF-8";
  o.clock = [] { return std::string("9:05:07"); };
  return o;
}

std::filesystem::path WriteCatalogue(const std::string& name, const std::string& text) {
  std::filesystem::create_directories(kScratch);
  const auto path = kScratch / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Loads the catalogue with a real run log; returns the log's size.
uintmax_t LoadWithLog(const std::filesystem::path& catalogue) {
  core::RunLog log;
  log.OpenLog(LogOptions());
  std::vector<updatelist::TUpdateRec> table;
  try {
    updatelist::LoadUpdateList(catalogue, table, [&](const std::string& line) { log.WriteLog(line); });
  } catch (const ulvenor::Error&) {
  }
  log.CloseLog();
  return std::filesystem::file_size(kScratch / "Ulvenor.log");
}

void BM_LongIsoTimeLoadedAndLogged(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0)) * 1000 * 1000;
  const auto path = WriteCatalogue("long.xml", "<updatelist isotime=\"" + std::string(length, '1') + "\"/>");
  uintmax_t log_size = 0;
  for (auto _ : state) log_size = LoadWithLog(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  state.counters["log_MB"] = static_cast<double>(log_size) / 1e6;
}
BENCHMARK(BM_LongIsoTimeLoadedAndLogged)->Arg(3)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_RunLogLongLine(benchmark::State& state) {
  const std::string line(static_cast<size_t>(state.range(0)) * 1000 * 1000, 'x');
  std::filesystem::create_directories(kScratch);
  for (auto _ : state) {
    core::RunLog log;
    log.OpenLog(LogOptions());
    log.WriteLog(line);
    log.CloseLog();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_RunLogLongLine)->Arg(3)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_EntityReferencesInAttributeRefused(benchmark::State& state) {
  std::string refs;
  for (int i = 0; i < 9000; ++i) refs += "&e;";
  const auto path =
      WriteCatalogue("entities.xml", "<?xml version=\"1.0\"?><!DOCTYPE updatelist [<!ENTITY e \"" +
                                         std::string(2000, 'x') + "\">]><updatelist isotime=\"" + refs + "\"/>");
  uintmax_t log_size = 0;
  for (auto _ : state) log_size = LoadWithLog(path);
  state.counters["file_kB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e3;
  state.counters["log_bytes"] = static_cast<double>(log_size);
}
BENCHMARK(BM_EntityReferencesInAttributeRefused)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
