// Figures for the catalogue: the download of a 30 MB body from a loopback server beside the curl
// program fetching the same URL (with the growth of this process's peak RSS, which must stay flat
// since the body is streamed to the file; run it with http_proxy and no_proxy=127.0.0.1 set for the
// environment's route, without them for the desktop's, which starts libproxy), and the load of a 10,000-entry catalogue
// beside a bare libxml2 parse of the same file.
//
// Run: build-*/bench/catalogue/catalogue_bench   (the download figures come first, so that the
// peak RSS they report is not raised by the loader's documents)
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/download.h"
#include "catalogue/loader.h"
#include "catalogue/updatelist.h"
#include "tests/support/loopback_server.h"

extern char** environ;

namespace {

const std::filesystem::path kScratch = std::filesystem::path(ULVENOR_BENCH_SCRATCH) / "catalogue-scratch";
constexpr size_t kBodyBytes = 30u * 1024 * 1024;  // within the size cap
constexpr int kEntries = 10000;

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The process's own memory now: its private dirty pages (heap, stacks, written data). The peak RSS
// also counts the pages of shared libraries' code that a first call reads in, which are shared
// with every other process and given back under pressure.
long PrivateDirtyKb() {
  std::ifstream in("/proc/self/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Private_Dirty:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return 0;
}

test_support::LoopbackServer& Server() {
  static test_support::LoopbackServer server;
  return server;
}

std::string BigUrl() { return Server().Url("/big/" + std::to_string(kBodyBytes)); }

void BM_DownloadUpdateList_30MB(benchmark::State& state) {
  std::filesystem::create_directories(kScratch);
  const auto path = kScratch / "download.bin";
  const std::string url = BigUrl();
  // libcurl's one-time set-up (its TLS library's among others, though only plain HTTP is spoken)
  // is a cost of the program's, not of a download's: it is shown apart.
  const long rss_start = PeakRssKb();
  const long private_start = PrivateDirtyKb();
  updatelist::PrepareDownloads();
  const long rss_before = PeakRssKb();
  const long private_before = PrivateDirtyKb();
  for (auto _ : state) {
    if (!updatelist::DownloadUpdateList(path, url, nullptr)) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
  state.counters["http_client_setup_kB"] = static_cast<double>(rss_before - rss_start);
  state.counters["http_client_setup_private_kB"] = static_cast<double>(private_before - private_start);
  state.counters["peak_rss_growth_kB"] = static_cast<double>(PeakRssKb() - rss_before);
  state.counters["private_growth_kB"] = static_cast<double>(PrivateDirtyKb() - private_before);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1024 * 1024);
}
BENCHMARK(BM_DownloadUpdateList_30MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CurlProgram_30MB(benchmark::State& state) {
  std::filesystem::create_directories(kScratch);
  const std::string path = (kScratch / "curl.bin").string();
  const std::string url = BigUrl();
  for (auto _ : state) {
    char* argv[] = {const_cast<char*>("curl"),      const_cast<char*>("-s"),
                    const_cast<char*>("--noproxy"), const_cast<char*>("*"),
                    const_cast<char*>("-o"),        const_cast<char*>(path.c_str()),
                    const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = -1;
    int status = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_CurlProgram_30MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

const std::filesystem::path& Catalogue() {
  static const std::filesystem::path path = [] {
    std::filesystem::create_directories(kScratch);
    const auto p = kScratch / "catalogue-10000.xml";
    std::ofstream out(p, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updatelist isotime=\"2024-05-01T10:00:00\">\n";
    for (int i = 0; i < kEntries; ++i) {
      out << "  <product id=\"" << i << "\">\n    <region>Регион карты номер " << i << "</region>\n"
          << "    <version>2024." << i % 12 << "</version>\n    <url>http://maps.example/download/" << i
          << "</url>\n    <infourl>http://maps.example/info/" << i << "</infourl>\n  </product>\n";
    }
    out << "</updatelist>\n";
    return p;
  }();
  return path;
}

void BM_LoadUpdateList_10000(benchmark::State& state) {
  const auto& path = Catalogue();
  for (auto _ : state) {
    std::vector<updatelist::TUpdateRec> list;
    updatelist::LoadUpdateList(path, list, nullptr);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_LoadUpdateList_10000)->Unit(benchmark::kMillisecond);

void BM_Loadupdatelist_10000(benchmark::State& state) {
  const auto& path = Catalogue();
  for (auto _ : state) {
    updatelist::TXMLUpdatelistType list = updatelist::Loadupdatelist(path);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_Loadupdatelist_10000)->Unit(benchmark::kMillisecond);

void BM_BareXmlReadFile_10000(benchmark::State& state) {
  const auto& path = Catalogue();
  for (auto _ : state) {
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_BareXmlReadFile_10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
