#include "catalogue/loader.h"

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "catalogue/pathtext.h"
#include "common/error.h"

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
                    const StopCheck& stopped) {
  LoadedLine loaded(WriteLog);
  auto log = [&](const std::string& line) {
    if (WriteLog) WriteLog(line);
  };

  // A folder is no catalogue file; anything else that is there is handed to the parser, which
  // raises when it cannot read it.
  std::error_code ec;
  const auto type = std::filesystem::status(Path, ec).type();
  if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::directory) return false;

  // A file that is there but cannot be had is no malformed catalogue: the caller answers as for a
  // missing one, and the log says why.
  bool cannot_read = false;
  std::optional<TXMLUpdatelistType> parsed;
  try {
    parsed.emplace(Loadupdatelist(Path, LoadOptions{stopped, &cannot_read}));
  } catch (const ulvenor::Error& e) {
    if (!cannot_read) throw;
    log(e.what());
    return false;
  }
  TXMLUpdatelistType& list = *parsed;
  log("Loading xml: " + PathText(Path));
  log(list.IsoTime());

  const int count = list.Count();
  UpdateList.resize(count);
  for (int i = 0; i < count; ++i) {
    TUpdateRec& rec = UpdateList[i];
    // The reads that answer false rather than throw: a catalogue of many unreadable entries would
    // otherwise cost an exception each.
    try {
      const TXMLProductType product = list.Product(i);
      int32_t id = 0;
      bool readable = product.TryId(&id);
      if (readable) rec.Id = id;
      std::string text;
      for (auto [name, field] : {std::pair{"region", &rec.Region}, std::pair{"version", &rec.Version},
                                 std::pair{"url", &rec.Url}, std::pair{"infourl", &rec.InfoUrl}}) {
        if (!readable || !product.TryText(name, &text)) {
          readable = false;
          break;
        }
        *field = std::move(text);
      }
      if (!readable) rec.Id = -1;  // unreadable: every reader skips it
    } catch (const std::exception&) {
      rec.Id = -1;
    }
  }
  return true;
}

}  // namespace updatelist
