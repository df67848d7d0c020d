// Feeds arbitrary bytes as the catalogue file to Loadupdatelist and LoadUpdateList, with the real
// run log, then works the binding's writes on whatever loaded. Checks: nothing crashes, leaks, hangs
// or swells (libFuzzer's -timeout and -rss_limit_mb); a load either fills the table with the three
// log lines or raises with the table untouched; the log holds one line per event, with no control
// byte but the line ends, and stays within a bound of the input's size; writes read back.
//
// Run: build-fuzz/fuzz/catalogue/catalogue_fuzz -dict=fuzz/catalogue/catalogue.dict -max_len=200000 \
//        -timeout=10 -rss_limit_mb=2048 corpus-dir fuzz/catalogue/seeds
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/loader.h"
#include "catalogue/updatelist.h"
#include "common/error.h"
#include "core/runlog.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Same(const std::vector<updatelist::TUpdateRec>& a, const std::vector<updatelist::TUpdateRec>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Id != b[i].Id || a[i].Region != b[i].Region || a[i].Version != b[i].Version || a[i].Url != b[i].Url ||
        a[i].InfoUrl != b[i].InfoUrl) {
      return false;
    }
  }
  return true;
}

// The input as a real file, in memory: /proc/self/fd/N opens the memfd anew on every load.
const std::string& InputPath() {
  static const std::string path = [] {
    const int fd = memfd_create("catalogue", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void PutInput(const uint8_t* data, size_t size) {
  const int fd = std::stoi(InputPath().substr(14));
  if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) std::abort();
}

// A folder of this process's own for the run log.
const std::string& LogDir() {
  static const std::string dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/catalogue_fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern + "/";
  }();
  return dir;
}

std::string ReadLog() {
  std::ifstream in(LogDir() + "Ulvenor.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every event one line: `count` lines, each "9:05:07 " + text + CR LF, no other control byte.
void CheckLog(const std::string& log, size_t count) {
  size_t lines = 0;
  for (size_t start = 0; start < log.size(); ++lines) {
    Check(log.compare(start, 8, "9:05:07 ") == 0);
    const size_t end = log.find("\r\n", start);
    Check(end != std::string::npos);
    for (size_t i = start; i < end; ++i) {
      const auto byte = static_cast<unsigned char>(log[i]);
      Check(byte >= 0x20 && byte != 0x7F);
    }
    start = end + 2;
  }
  Check(lines == count);
}

void WorkTheBinding() {
  updatelist::TXMLUpdatelistType list = updatelist::Loadupdatelist(InputPath());
  const int count = list.Count();
  for (int i = 0; i < count; ++i) {
    const updatelist::TXMLProductType p = list.Product(i);
    try {
      (void)p.Id();
      (void)p.Region();
      (void)p.Version();
      (void)p.Url();
      (void)p.InfoUrl();
    } catch (const ulvenor::Error&) {
    }
  }
  (void)list.IsoTime();
  list.SetIsoTime("t&<\"");
  Check(list.IsoTime() == "t&<\"");

  updatelist::TXMLProductType inserted = list.Insert(count / 2);
  Check(list.Count() == count + 1);
  inserted.SetId(-42);
  inserted.SetRegion("a & <b> &amp;");
  inserted.SetInfoUrl("");
  Check(list.Product(count / 2).Id() == -42);
  Check(list.Product(count / 2).Region() == "a & <b> &amp;");
  Check(list.Product(count / 2).InfoUrl().empty());
  if (count > 0) {
    // Writes over whatever the entry held make it readable.
    updatelist::TXMLProductType first = list.Product(0);
    first.SetUrl("u");
    first.SetId(7);
    Check(first.Url() == "u" && first.Id() == 7);
  }
  updatelist::TXMLProductType added = list.Add();
  list = updatelist::Loadupdatelist(InputPath());  // the old document lives on in `added` alone
  added.SetVersion("v");
  Check(added.Version() == "v");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PutInput(data, size);

  // The table is kept across inputs, as the window keeps it across checks.
  static std::vector<updatelist::TUpdateRec> table;
  const std::vector<updatelist::TUpdateRec> before = table;
  core::RunLogOptions options;
  options.dir = LogDir();
  options.codeset = "UTF-8";
  options.clock = [] { return std::string("9:05:07"); };
  core::RunLog run_log;
  run_log.OpenLog(options);
  Check(run_log.LogOpened());
  std::vector<std::string> lines;
  const updatelist::LogFn log = [&](const std::string& line) {
    lines.push_back(line);
    run_log.WriteLog(line);
  };
  try {
    Check(updatelist::LoadUpdateList(InputPath(), table, log));
    Check(lines.size() == 3 && lines[0] == "Loading xml: " + InputPath() && lines[2] == "XML loaded.");
  } catch (const ulvenor::Error&) {
    Check(Same(table, before));
    Check(lines == std::vector<std::string>{"XML loaded."});
  }
  run_log.CloseLog();
  const std::string written = ReadLog();
  CheckLog(written, lines.size());
  // Decoding can triple the bytes (a UTF-16 or windows-1251 catalogue read as UTF-8); entity
  // references in attribute values add at most 64 KiB.
  Check(written.size() <= 3 * size + 64 * 1024 + 256);

  try {
    WorkTheBinding();
  } catch (const ulvenor::Error&) {
  }
  return 0;
}
