// Feeds arbitrary bytes as the catalogue file to Loadupdatelist and LoadUpdateList, with the real
// run log written twice (UTF-8, and Windows-1251 as on a Russian system), then works the binding's
// writes on whatever loaded. Checks: nothing crashes, leaks, hangs or swells (the CPU-time bound of
// every target, libFuzzer's -rss_limit_mb); a load either fills the table with the three log lines
// or raises with the table untouched; the loader, which reads each entry as it is parsed, fills the
// table as the binding's reads over the whole document do; each log holds one line per event, with
// no control byte but the line ends, each line within the run log's bound; writes read back.
//
// Run: build-asan/fuzz/catalogue/catalogue_fuzz -dict=fuzz/catalogue/catalogue.dict -max_len=200000 \
//        -timeout=300 -rss_limit_mb=2048 corpus-dir fuzz/catalogue/seeds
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

// A folder of this process's own for each run log.
std::string MakeLogDir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/catalogue_fuzz.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern + "/";
}

struct LogFile {
  explicit LogFile(const char* c) : codeset(c) {}
  const char* codeset;
  std::string dir = MakeLogDir();
  core::RunLog log;
};

std::string ReadLog(const std::string& dir) {
  std::ifstream in(dir + "Ulvenor.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every event one line: `count` lines, each "9:05:07 " + text + CR LF, no other control byte, the
// text within `max_text` bytes.
void CheckLog(const std::string& log, size_t count, size_t max_text) {
  size_t lines = 0;
  for (size_t start = 0; start < log.size(); ++lines) {
    Check(log.compare(start, 8, "9:05:07 ") == 0);
    const size_t end = log.find("\r\n", start);
    Check(end != std::string::npos);
    Check(end - start - 8 <= max_text);
    for (size_t i = start; i < end; ++i) {
      const auto byte = static_cast<unsigned char>(log[i]);
      Check(byte >= 0x20 && byte != 0x7F);
    }
    start = end + 2;
  }
  Check(lines == count);
}

// The table as the binding's reads over the whole document give it, for an empty table.
std::vector<updatelist::TUpdateRec> ReadThroughTheBinding() {
  updatelist::TXMLUpdatelistType list = updatelist::Loadupdatelist(InputPath());
  std::vector<updatelist::TUpdateRec> table(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) {
    updatelist::TUpdateRec& rec = table[static_cast<size_t>(i)];
    const updatelist::TXMLProductType p = list.Product(i);
    try {
      rec.Id = p.Id();
      rec.Region = p.Region();
      rec.Version = p.Version();
      rec.Url = p.Url();
      rec.InfoUrl = p.InfoUrl();
    } catch (const ulvenor::Error&) {
      rec.Id = -1;
    }
  }
  return table;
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
  static LogFile logs[] = {LogFile("UTF-8"), LogFile("CP1251")};
  for (LogFile& file : logs) {
    core::RunLogOptions options;
    options.dir = file.dir;
    options.codeset = file.codeset;
    options.clock = [] { return std::string("9:05:07"); };
    file.log.OpenLog(options);
    Check(file.log.LogOpened());
  }
  std::vector<std::string> lines;
  const updatelist::LogFn log = [&](const std::string& line) {
    lines.push_back(line);
    for (LogFile& file : logs) file.log.WriteLog(line);
  };
  bool loaded = false;
  try {
    Check(updatelist::LoadUpdateList(InputPath(), table, log));
    Check(lines.size() == 3 && lines[0] == "Loading xml: " + InputPath() && lines[2] == "XML loaded.");
    loaded = true;
  } catch (const ulvenor::Error&) {
    Check(Same(table, before));
    Check(lines == std::vector<std::string>{"XML loaded."});
  }
  for (LogFile& file : logs) {
    file.log.CloseLog();
    // A message is cut at 1 KiB (and "..."); Windows-1251 may spell a character out in several.
    const size_t max_text = core::RunLog::kMaxMessageBytes + 3;
    CheckLog(ReadLog(file.dir), lines.size(), std::string(file.codeset) == "UTF-8" ? max_text : 16 * max_text);
  }
  if (loaded) {
    std::vector<updatelist::TUpdateRec> fresh;
    Check(updatelist::LoadUpdateList(InputPath(), fresh, nullptr));
    Check(Same(fresh, ReadThroughTheBinding()));
  }

  try {
    WorkTheBinding();
  } catch (const ulvenor::Error&) {
  }
  return 0;
}
