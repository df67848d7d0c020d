// The mount table read by the drive lister's own parser against libmount's (mnt_table_parse_file),
// on a written table of 2,000 lines with escaped blanks, tabs, newlines and backslashes, optional
// fields of every count and FUSE types. Before the timings it prints what each parser makes of the
// escapes (the two must agree) and what libmount brings into the process (its libraries, their
// sizes on disk).
#include <benchmark/benchmark.h>
#include <libmount.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/drives/drive_facts.h"
#include "platform/files/files.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 2000;

// One mountinfo line: id parent major:minor root mount-point options [optional...] - type source super.
std::string Line(int i, const std::string& root, const std::string& point, const std::string& type) {
  const char* optional[] = {"", " shared:7", " master:3 propagate_from:2"};
  return std::to_string(100 + i) + " " + std::to_string(99 + i) + " " + std::to_string(8 + i % 3) + ":" +
         std::to_string(i % 64) + " " + root + " " + point + " rw,nosuid,nodev,relatime" + optional[i % 3] + " - " +
         type + " /dev/sd" + static_cast<char>('a' + i % 26) + "1 rw,uid=1000,gid=1000,fmask=0022\n";
}

fs::path WriteTable() {
  const char* types[] = {"vfat", "ext4", "fuse.gvfsd-fuse", "tmpfs", "exfat"};
  std::string text;
  for (int i = 0; i < kLines; ++i) {
    std::string point = "/media/user/disk" + std::to_string(i);
    if (i % 5 == 0) point = "/media/user/My\\040Disk\\011" + std::to_string(i);
    if (i % 11 == 0) point = "/mnt/back\\134slash" + std::to_string(i);
    if (i % 13 == 0) point = "/mnt/new\\012line" + std::to_string(i);
    text += Line(i, i % 7 == 0 ? "/sub\\040dir" : "/", point, types[i % 5]);
  }
  const fs::path path = fs::path(ULVENOR_BENCH_SCRATCH) / "mountinfo";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct Seen {
  unsigned major = 0, minor = 0;
  std::string root, point, type;
  bool operator==(const Seen&) const = default;
};

// The lister's way: the whole table read at once, split into lines, each line parsed.
std::vector<Seen> ByHand(const fs::path& path) {
  std::string table;
  int error_number = 0;
  platform::ReadSmallFile(platform::FileSource::System(), path, 16 << 20, &table, &error_number);
  std::vector<Seen> seen;
  for (size_t start = 0; start < table.size();) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    platform::MountEntry mount;
    if (platform::ParseMountinfoLine(std::string_view(table).substr(start, end - start), &mount)) {
      seen.push_back({mount.major, mount.minor, mount.root, mount.mount_point, mount.type});
    }
    start = end + 1;
  }
  return seen;
}

std::vector<Seen> ByLibmount(const fs::path& path) {
  std::vector<Seen> seen;
  libmnt_table* table = mnt_new_table();
  if (mnt_table_parse_file(table, path.c_str()) == 0) {
    libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs* entry = nullptr;
    while (mnt_table_next_fs(table, it, &entry) == 0) {
      const dev_t dev = mnt_fs_get_devno(entry);
      auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
      seen.push_back({major(dev), minor(dev), text(mnt_fs_get_root(entry)), text(mnt_fs_get_target(entry)),
                      text(mnt_fs_get_fstype(entry))});
    }
    mnt_free_iter(it);
  }
  mnt_unref_table(table);
  return seen;
}

void BM_ParseByHand(benchmark::State& state) {
  const fs::path path = WriteTable();
  for (auto _ : state) benchmark::DoNotOptimize(ByHand(path));
  state.counters["lines"] = kLines;
}
BENCHMARK(BM_ParseByHand)->Unit(benchmark::kMicrosecond);

void BM_ParseByLibmount(benchmark::State& state) {
  const fs::path path = WriteTable();
  for (auto _ : state) benchmark::DoNotOptimize(ByLibmount(path));
  state.counters["lines"] = kLines;
}
BENCHMARK(BM_ParseByLibmount)->Unit(benchmark::kMicrosecond);

// What each parser makes of one mount point field: the kernel's escapes and some it never writes.
void PrintEscapes() {
  const char* fields[] = {"/a\\040b", "/a\\011b", "/a\\012b", "/a\\134b", "/a\\\\b", "/a\\04",
                          "/a\\08b",  "/a\\377b", "/a\\400b", "/a\\x41b", "/Карта",  "/a\\"};
  const fs::path path = fs::path(ULVENOR_BENCH_SCRATCH) / "mountinfo-escape";
  int agree = 0;
  std::printf("%-12s %-16s %-16s\n", "field", "by hand", "libmount");
  for (const char* field : fields) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Line(0, "/", field, "vfat");
    const std::vector<Seen> hand = ByHand(path), lib = ByLibmount(path);
    auto show = [](const std::vector<Seen>& s) {
      if (s.empty()) return std::string("(no entry)");
      std::string out;
      for (unsigned char c : s[0].point) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c < 0x21 || c == '\\' || c >= 0x7f ? "<%02x>" : "%c", c);
        out += hex;
      }
      return out;
    };
    const bool same = hand == lib;
    agree += same;
    std::printf("%-12s %-16s %-16s%s\n", field, show(hand).c_str(), show(lib).c_str(), same ? "" : "  differ");
  }
  std::printf("escapes: %d of %zu fields read alike\n", agree, sizeof fields / sizeof fields[0]);
  const fs::path table = WriteTable();
  std::printf("table of %d lines: by hand and libmount %s\n\n", kLines,
              ByHand(table) == ByLibmount(table) ? "agree on every entry" : "DIFFER");
}

// The shared objects libmount brings into this process, beside the C and C++ runtimes.
void PrintLibraries() {
  std::vector<std::string> objects;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
        }
        return 0;
      },
      &objects);
  std::printf("shared objects of libmount's and what it needs:\n");
  for (const std::string& object : objects) {
    for (const char* name : {"libmount", "libblkid", "libselinux", "libpcre2"}) {
      if (object.find(name) == std::string::npos) continue;
      struct stat st {};
      ::stat(object.c_str(), &st);
      std::printf("  %-44s %8lld bytes\n", object.c_str(), static_cast<long long>(st.st_size));
    }
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PrintLibraries();
  PrintEscapes();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
