// Feeds arbitrary bytes as the catalogue file to Loadupdatelist and LoadUpdateList, then works the
// binding's writes on whatever loaded. Checks: nothing crashes or leaks; a load either fills the
// table with the three log lines or raises with the table untouched; writes read back.
//
// Run: build-fuzz-catalogue/fuzz/catalogue/catalogue_fuzz -dict=fuzz/catalogue/catalogue.dict \
//        corpus-dir fuzz/catalogue/seeds
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/loader.h"
#include "catalogue/updatelist.h"
#include "common/error.h"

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
  std::vector<std::string> lines;
  const updatelist::LogFn log = [&lines](const std::string& line) { lines.push_back(line); };
  try {
    Check(updatelist::LoadUpdateList(InputPath(), table, log));
    Check(lines.size() == 3 && lines[0] == "Loading xml: " + InputPath() && lines[2] == "XML loaded.");
  } catch (const ulvenor::Error&) {
    Check(Same(table, before));
    Check(lines == std::vector<std::string>{"XML loaded."});
  }

  try {
    WorkTheBinding();
  } catch (const ulvenor::Error&) {
  }
  return 0;
}
