#include "catalogue/loader.h"

#include <exception>
#include <system_error>

#include "platform/platform.h"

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

bool LoadUpdateList(const std::filesystem::path& Path, std::vector<TUpdateRec>& UpdateList, const LogFn& WriteLog) {
  LoadedLine loaded(WriteLog);
  auto log = [&](const std::string& line) {
    if (WriteLog) WriteLog(line);
  };

  // A folder is no catalogue file; anything else that is there is handed to the parser, which
  // raises when it cannot read it.
  std::error_code ec;
  const auto type = std::filesystem::status(Path, ec).type();
  if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::directory) return false;

  TXMLUpdatelistType list = Loadupdatelist(Path);
  log("Loading xml: " + platform::PathText(Path));
  log(list.IsoTime());

  const int count = list.Count();
  UpdateList.resize(count);
  for (int i = 0; i < count; ++i) {
    TUpdateRec& rec = UpdateList[i];
    try {
      const TXMLProductType product = list.Product(i);
      rec.Id = product.Id();
      rec.Region = product.Region();
      rec.Version = product.Version();
      rec.Url = product.Url();
      rec.InfoUrl = product.InfoUrl();
    } catch (const std::exception&) {
      rec.Id = -1;  // unreadable: every reader skips it
    }
  }
  return true;
}

}  // namespace updatelist
