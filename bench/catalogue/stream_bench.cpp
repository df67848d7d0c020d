// The catalogue loader beside libxml2's own streaming parse of the same file (`xmllint --stream
// --noout`), each in a process of its own, in interleaved pairs: the medians of their processor time
// (user and system), peak RSS and read calls, and with --callgrind the instructions each executes.
// The loader's process is this program again, started with --load.
//
// Run: build/bench/catalogue/stream_bench [--entries N] [--runs N] [--callgrind]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/loader.h"

// Handed to each spawned process, so the loader child and xmllint see this program's environment.
extern char** environ;

namespace {

// Not removed at exit, so a catalogue of the same size is reused by later runs.
const std::filesystem::path kScratch = std::filesystem::path(ULVENOR_BENCH_SCRATCH) / "stream-scratch";

// Returns an existing catalogue of that entry count as it is. Otherwise the catalogue is written
// under a ".new" name and then renamed, so an interrupted write never leaves a partial file under
// the final name.
std::filesystem::path WriteCatalogue(int entries) {
  std::filesystem::create_directories(kScratch);
  const auto path = kScratch / ("catalogue-" + std::to_string(entries) + ".xml");
  if (std::filesystem::exists(path)) return path;
  std::ofstream out(path.string() + ".new", std::ios::trunc);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updatelist isotime=\"2024-05-01T10:00:00\">\n";
  for (int i = 0; i < entries; ++i) {
    out << "  <product id=\"" << i << "\">\n    <region>Регион карты номер " << i << "</region>\n"
        << "    <version>2024." << i % 12 << "</version>\n    <url>http://maps.example/download/" << i
        << "</url>\n    <infourl>http://maps.example/info/" << i << "</infourl>\n  </product>\n";
  }
  out << "</updatelist>\n";
  // Flushes and closes the file before the rename.
  out.close();
  std::filesystem::rename(path.string() + ".new", path);
  return path;
}

// ok is set only when the child exited normally with status 0; rss_kb holds ru_maxrss, which is in
// kilobytes on Linux.
struct Usage {
  double user = 0;
  double sys = 0;
  long rss_kb = 0;
  bool ok = false;
};

// Converts a timeval to seconds; 1 s and 250,000 µs give 1.25.
double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Takes args by value because execution needs mutable char pointers, which it takes from the
// copies' data().
Usage Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to /dev/null, so its prints do not mix with the table;
  // standard error is kept for failure messages.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  Usage usage;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return usage;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage ru{};
  // wait4 returns the usage of this one child only. A failed wait leaves ok false.
  if (wait4(pid, &status, 0, &ru) != pid) return usage;
  usage.user = Seconds(ru.ru_utime);
  usage.sys = Seconds(ru.ru_stime);
  usage.rss_kb = ru.ru_maxrss;
  usage.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return usage;
}

// Takes the upper middle of an even count (of 4 sorted values, index 2) and returns 0 for an empty
// list.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Instructions of one run under callgrind: the "summary:" line of its output file.
long long Instructions(std::vector<std::string> args, const std::string& name) {
  const std::string out = (kScratch / ("callgrind." + name)).string();
  args.insert(args.begin(), {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out});
  std::vector<std::string> quiet = args;
  quiet.insert(quiet.begin() + 2, "-q");
  if (!Run(quiet).ok) return -1;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Skips the 8 characters of "summary:" and reads the total that follows.
    if (line.rfind("summary:", 0) == 0) return std::atoll(line.c_str() + 8);
  }
  return -1;
}

// Returns 1 when the loader returns false or throws, which Run reports as ok false.
int Load(const char* file) {
  try {
    std::vector<updatelist::TUpdateRec> list;
    if (!updatelist::LoadUpdateList(file, list, nullptr)) return 1;
    std::printf("%zu entries\n", list.size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: this is the process that Run times as the loader.
  if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return Load(argv[2]);
  int entries = 100000;
  int runs = 11;
  bool callgrind = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--entries") == 0 && i + 1 < argc) {
      // atoi yields 0 for a non-number; 0 entries writes a catalogue with no products.
      entries = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--callgrind") == 0) {
      callgrind = true;
    } else {
      std::fprintf(stderr, "usage: %s [--entries N] [--runs N] [--callgrind]\n", argv[0]);
      // Any other argument, or a flag that is missing its value, exits with status 2.
      return 2;
    }
  }
  const std::string file = WriteCatalogue(entries).string();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> loader = {self, "--load", file};
  const std::vector<std::string> xmllint = {"xmllint", "--stream", "--noout", file};

  // Index 0 holds the loader's samples and index 1 holds xmllint's.
  std::vector<double> user[2], sys[2], cpu[2], rss[2];
  for (int r = 0; r < runs; ++r) {
    for (int k = 0; k < 2; ++k) {
      // The pair's order alternates, so that neither always runs on a cache the other warmed.
      const int which = (r % 2 == 0) ? k : 1 - k;
      const Usage u = Run(which == 0 ? loader : xmllint);
      // One failed run ends the whole benchmark with status 1, printing no figures.
      if (!u.ok) {
        std::fprintf(stderr, "%s failed\n", which == 0 ? "the loader" : "xmllint");
        return 1;
      }
      user[which].push_back(u.user);
      sys[which].push_back(u.sys);
      cpu[which].push_back(u.user + u.sys);
      rss[which].push_back(static_cast<double>(u.rss_kb));
    }
  }
  std::printf("catalogue of %d entries, %.1f MB; medians of %d interleaved pairs\n", entries,
              static_cast<double>(std::filesystem::file_size(file)) / 1e6, runs);
  std::printf("%-28s %10s %10s %10s %12s\n", "", "cpu s", "user s", "sys s", "peak RSS kB");
  const char* names[2] = {"loader", "xmllint --stream --noout"};
  for (int k = 0; k < 2; ++k) {
    std::printf("%-28s %10.3f %10.3f %10.3f %12.0f\n", names[k], Median(cpu[k]), Median(user[k]), Median(sys[k]),
                Median(rss[k]));
  }
  // Gives 0 rather than dividing by zero, for example when runs is 0 and every median is 0.
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("%-28s %10.2fx %9.2fx %9.2fx %11.2fx\n", "loader / xmllint", ratio(Median(cpu[0]), Median(cpu[1])),
              ratio(Median(user[0]), Median(user[1])), ratio(Median(sys[0]), Median(sys[1])),
              ratio(Median(rss[0]), Median(rss[1])));
  if (callgrind) {
    // Each program runs once under callgrind, after all the timed pairs.
    const long long a = Instructions(loader, "loader");
    const long long b = Instructions(xmllint, "xmllint");
    std::printf("instructions (callgrind)     loader %lld, xmllint %lld: %.2fx\n", a, b,
                b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0);
  }
  return 0;
}
