#include "catalogue/loader.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "catalogue/treefilter.h"
#include "common/error.h"
#include "platform/files/files.h"
#include "platform/text/codeset.h"

namespace updatelist {

namespace {

// Writes "XML loaded." however the load ends, an error passing through included.
class LoadedLine {
 public:
  explicit LoadedLine(const LogFn& log) : log_(log) {}
  ~LoadedLine() {
    try {
      if (log_) log_("XML loaded.");
    } catch (...) {
      // The log never disturbs the load.
    }
  }
  LoadedLine(const LoadedLine&) = delete;
  LoadedLine& operator=(const LoadedLine&) = delete;

 private:
  const LogFn& log_;
};

}  // namespace

bool LoadUpdateList(const std::filesystem::path& Path, std::vector<TUpdateRec>& UpdateList, const LogFn& WriteLog,
                    const StopCheck& stopped, Absence* absent) {
  return LoadUpdateList(Path, UpdateList, WriteLog, stopped, platform::FileSource::System(), MaxCatalogueBytes(),
                        absent);
}

bool LoadUpdateList(const std::filesystem::path& Path, std::vector<TUpdateRec>& UpdateList, const LogFn& WriteLog,
                    const StopCheck& stopped, platform::FileSource& files, int64_t max_bytes, Absence* absent) {
  LoadedLine loaded(WriteLog);
  auto log = [&](const std::string& line) {
    if (WriteLog) WriteLog(line);
  };

  // Each entry is read as soon as it is parsed, into a table of its own, so that memory holds the
  // records and not a document tree. `fields` counts what was read of an entry before a read failed
  // (id, region, version, url, infourl): 5 for a readable one.
  std::vector<TUpdateRec> fresh;
  std::vector<uint8_t> fields;
  // The table is sized once from the file's size, so that it is not copied into ever larger
  // blocks as it fills (each one new memory to the system): a catalogue's entries take at least
  // this many bytes each, and what is reserved beyond the entries is never touched.
  constexpr int64_t kEntryBytes = 128;
  auto sized = [&](int64_t bytes) {
    const auto entries = static_cast<size_t>(std::min<int64_t>(bytes / kEntryBytes, kMaxCatalogueEntries));
    fresh.reserve(entries);
    fields.reserve(entries);
  };
  auto read = [&](const TXMLProductType& product) {
    TUpdateRec& rec = fresh.emplace_back();
    uint8_t count = 0;
    if (product.TryId(&rec.Id)) {
      ++count;
      for (auto [name, field] : {std::pair{"region", &rec.Region}, std::pair{"version", &rec.Version},
                                 std::pair{"url", &rec.Url}, std::pair{"infourl", &rec.InfoUrl}}) {
        if (!product.TryText(name, field)) break;
        ++count;
      }
    }
    fields.push_back(count);
  };

  // A file that is there but cannot be had is no malformed catalogue: the caller answers as for a
  // missing one, and the log says why. No file at Path, or a folder, is no catalogue at all: the
  // parser tells it where it opens the file, and nothing more is logged.
  bool cannot_read = false;
  Absence absence = Absence::kNone;
  std::optional<TXMLUpdatelistType> parsed;
  try {
    parsed.emplace(ReadEntries(Path, LoadOptions{stopped, &cannot_read, &files, max_bytes, &absence, sized}, read));
  } catch (const ulvenor::Error& e) {
    if (!cannot_read) throw;
    if (absence == Absence::kNone) log(e.what());
    if (absent != nullptr) *absent = absence;
    return false;
  }
  log("Loading xml: " + platform::PathText(Path));
  log(parsed->IsoTime());

  constexpr uint8_t kAllFields = 5;
  const size_t count = fresh.size();
  if (UpdateList.empty()) {
    for (size_t i = 0; i < count; ++i) {
      if (fields[i] < kAllFields) fresh[i].Id = -1;  // unreadable: every reader skips it
    }
    UpdateList = std::move(fresh);
    return true;
  }
  // Records of an earlier load are reused: what an unreadable entry did not reach keeps its value.
  UpdateList.resize(count);
  for (size_t i = 0; i < count; ++i) {
    TUpdateRec& rec = UpdateList[i];
    TUpdateRec& read_rec = fresh[i];
    const uint8_t n = fields[i];
    if (n >= 1) rec.Id = read_rec.Id;
    if (n >= 2) rec.Region = std::move(read_rec.Region);
    if (n >= 3) rec.Version = std::move(read_rec.Version);
    if (n >= 4) rec.Url = std::move(read_rec.Url);
    if (n >= 5) rec.InfoUrl = std::move(read_rec.InfoUrl);
    if (n < kAllFields) rec.Id = -1;
  }
  return true;
}

}  // namespace updatelist
