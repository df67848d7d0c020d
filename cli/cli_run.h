// One headless check: the check sequence's steps in a row (the removable drives unless roots are
// given, the catalogue, the search, the result line), and what the caller should hear of besides.
#ifndef ULVENOR_CLI_CLI_RUN_H_
#define ULVENOR_CLI_CLI_RUN_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/download.h"
#include "catalogue/logfn.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "core/check_sequence.h"
#include "device/drivelist.h"
#include "platform/files/files.h"

namespace cli {

// What the check takes from the system; tests put their own in.
struct CliServices {
  std::function<std::string()> temp_dir;  // ends with a separator
  // The removable drives; those that did not answer in time go into `unanswered`.
  std::function<std::vector<checkutils::DriveEntry>(std::vector<std::filesystem::path>* unanswered)> list_drives;
  // What the last listing had to say besides the drives; empty when nothing.
  std::function<std::string()> listing_note;
  updatelist::LogFn write_log;  // one run log line
  updatelist::DownloadTimeouts download_timeouts;
  // Fetches the catalogue; empty: core::Downloader(download_timeouts, stop).
  core::CheckParties::Download download;
  // Where the catalogue goes; empty: the wizard's file in temp_dir().
  std::filesystem::path catalogue_path;
  // Once stopped, the running download or catalogue parse ends at once and the check ends at its
  // next step without a result: the log gets the stop's reason in place of a result line.
  updatelist::DownloadStop* stop = nullptr;
  // How the drives are read: a file source made for the check, whose calls the stop gives up at
  // once and whose own failures (a helper process that died) go to `log`; empty: the machine's own
  // file system.
  std::function<std::unique_ptr<platform::FileSource>(std::function<bool()> stopped, updatelist::LogFn log)>
      open_drive_files;

  // The user's temp folder and the removable drive list, as the wizard's; no log.
  static CliServices Defaults();
};

// Runs the check. The catalogue comes from options.catalogue_file when set, else it is downloaded
// from options.url into core::CataloguePath(temp_dir()). Logs as the wizard does: the download and
// loader lines, then "Ошибка. Обновление не доступно: " + message or "Для продукта доступно
// обновление"; for a malformed catalogue nothing after the loader's lines. A stopped check answers
// with `stopped` set, and the log has the stop's reason. A drive the list shows unmounted is not
// mounted: it is named in a note and left unsearched. Throws only what nothing in the check can
// answer.
CliOutcome RunCheck(const CliOptions& options, const CliServices& services);

}  // namespace cli

#endif  // ULVENOR_CLI_CLI_RUN_H_
