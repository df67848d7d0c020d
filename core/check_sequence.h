// One check, step by step, for both front ends: the wizard runs a step per page, the headless check
// runs them in a row. The order of the steps, their log lines and the result state live here; what
// the check takes from outside (drives, download, mount, file source, log, stop) is handed in.
#ifndef ULVENOR_CORE_CHECK_SEQUENCE_H_
#define ULVENOR_CORE_CHECK_SEQUENCE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/absence.h"
#include "catalogue/download.h"
#include "catalogue/logfn.h"
#include "catalogue/updatelist.h"
#include "device/drivelist.h"
#include "device/locator.h"
#include "platform/files/files.h"

namespace core {

// What one check takes from outside. Each front end gives the real ones; tests put their own in.
struct CheckParties {
  // The removable drives in display order; drives that did not answer in time go into `unanswered`.
  std::function<std::vector<checkutils::DriveEntry>(std::vector<std::filesystem::path>* unanswered)> list_drives;
  // What the listing has to say besides the drives (a disk service with more disks than are kept):
  // one line, empty when nothing. It goes into the log.
  std::function<std::string()> listing_note;
  std::function<std::string()> temp_dir;  // ends with a separator
  // Where the catalogue is downloaded; empty: CataloguePath(temp_dir()), the wizard's.
  std::filesystem::path catalogue_path = {};
  // Fetches `url` into `path`, logging the download's lines through `log`; false on any failure,
  // with `failure` set. Downloader() gives the real one.
  using Download = std::function<bool(const std::filesystem::path& path, const std::string& url,
                                      const updatelist::LogFn& log, updatelist::DownloadFailure* failure)>;
  Download download;
  // Mounts a volume the list shows unmounted (any thread): its mount point, or false and the reason.
  // Empty: such a drive is not searched.
  std::function<bool(const platform::RemovableVolume&, std::filesystem::path* mount_point, std::string* error)> mount;
  // Every look at a drive goes through this; null: the machine's own file system.
  platform::FileSource* drive_files = nullptr;
  updatelist::LogFn log;  // one run log line; never throws
  // The program's one request to stop (close box, signal, display gone); null: never stopped.
  updatelist::DownloadStop* stop = nullptr;
  // The progress page's status text, set as the search goes on; may be empty.
  std::function<void(const std::string&)> set_status;
  checkutils::MapFileSettings map_settings;
};

// The real download: through the system proxy, bounded by `timeouts`, ended at once by `stop`.
CheckParties::Download Downloader(const updatelist::DownloadTimeouts& timeouts, updatelist::DownloadStop* stop);

// The same, asking the server for the catalogue only when it changed since the file at the download's
// path was fetched: the server's validators of that file are kept in `validators_file`. An answer
// that it has not changed keeps the file as it is.
CheckParties::Download ConditionalDownloader(const std::filesystem::path& validators_file,
                                             const updatelist::DownloadTimeouts& timeouts,
                                             updatelist::DownloadStop* stop);

// Where a step leaves the check.
enum class CheckState {
  kChooseDrive,  // the catalogue is loaded: a drive is to be searched
  kResult,       // the result state is set: the pause, then the result
  kStopped,      // a stop ended the step; nothing more is shown or logged but the stop's reason
};

// Why the catalogue could not be had, for a front end that says more than the user's message.
struct CatalogueTrouble {
  updatelist::DownloadFailure download;  // the failed download's message (as logged) and whether the file failed
  bool absent = false;                   // nothing at the local catalogue's path (a folder is no absence)
  bool out_of_memory = false;            // the catalogue was had but memory ran out loading it
};

// Why a drive was not searched when it did not answer in time.
inline constexpr char kDidNotAnswer[] = "did not answer in time";

// What could not be read on a drive that was searched, with the cause (UTF-8, one line).
struct UnreadablePath {
  std::filesystem::path path;  // a candidate map file, or a folder on the way to one
  std::string cause;
};

// One drive of the device step: searched, or why not.
struct DriveSearch {
  checkutils::DriveEntry drive;
  std::filesystem::path root;  // as searched (a volume mounted for the search: its mount point)
  bool searched = false;
  // Why it was not searched (UTF-8, one line); empty when searched. A drive that stopped answering
  // part way is not searched (kDidNotAnswer), whatever was found on it before.
  std::string reason = {};
  bool late = false;                            // not searched because it did not answer in time
  std::vector<UnreadablePath> unreadable = {};  // searched, but these could not be read
  // Searched only in part: folders with more names than a listing takes, map files whose product
  // records ran past the bound of a read.
  std::vector<std::filesystem::path> cut = {};
};

// One catalogued product found: the root searched, the map file that holds it, the entry.
struct CheckMatch {
  std::filesystem::path root;
  std::filesystem::path file;
  updatelist::TUpdateRec product;
};

class CheckSequence {
 public:
  explicit CheckSequence(CheckParties parties);

  // The welcome step: lists the drives (kept in drives()), then downloads the catalogue from `url`
  // into the temp folder, or reads `local_file` when one is given, and loads it into UpdateList().
  // kChooseDrive when it loaded; kResult with the no-access or damaged-file message when it could
  // not be had. Throws ulvenor::Error for a malformed catalogue, after the loader's lines and with
  // nothing logged of its own.
  CheckState Welcome(const std::string& url, const std::filesystem::path& local_file = {});

  // The device step: searches `drives` in order, a volume the list shows unmounted mounted first
  // (where a mount is given), each drive read through the file source, each map file at most once;
  // stops at the first drive with a match unless `all`. Sets the result state: 1 with the first
  // match's report, else 0 with "Не найдено установленных карт.".
  CheckState Device(const std::vector<checkutils::DriveEntry>& drives, bool all = false);

  // The progress step: the result line into the run log ("Ошибка. Обновление не доступно: " and the
  // message, or "Для продукта доступно обновление"). Nothing after a stop.
  void Finish();

  // When stopped: the stop's reason into the run log, once (a download that the stop ended has
  // logged it as its message already; whoever claims the stop's line first writes it). Every step
  // calls it when it ends on a stop.
  void LogStop();
  bool Stopped() const { return parties_.stop != nullptr && parties_.stop->Stopped(); }

  // The result state: 0 with a plain message, 1 with the HTML report; 0 and empty at the start.
  int32_t ResultKind() const { return result_kind_; }
  const std::string& ResultText() const { return result_text_; }
  // The user's message for the outcome (the report's HTML aside): the one the log's result line has.
  const std::string& ResultMessage() const { return result_message_; }

  const std::vector<updatelist::TUpdateRec>& UpdateList() const { return update_list_; }
  const std::vector<checkutils::DriveEntry>& drives() const { return drives_; }
  const std::vector<std::filesystem::path>& unanswered() const { return unanswered_; }
  const std::string& listing_note() const { return listing_note_; }
  const CatalogueTrouble& catalogue_trouble() const { return trouble_; }
  const std::vector<DriveSearch>& searches() const { return searches_; }
  const std::vector<CheckMatch>& matches() const { return matches_; }

 private:
  void Log(const std::string& line) const;
  CheckState Stop();
  CheckState SetResult(int32_t kind, std::string message, std::string text);
  bool Fetch(const std::string& url, const std::filesystem::path& path);
  bool Load(const std::filesystem::path& path, updatelist::Absence* absent);
  void Search(DriveSearch& search, bool all);
  // A drive that did not answer the look at `where` in time: not searched, and logged.
  void NotAnswered(DriveSearch& search, const std::filesystem::path& where);
  // What the search met besides the products: into the log and `search`.
  void Tell(const checkutils::SearchTrouble& trouble, DriveSearch& search);

  CheckParties parties_;
  std::vector<updatelist::TUpdateRec> update_list_;
  std::vector<checkutils::DriveEntry> drives_;
  std::vector<std::filesystem::path> unanswered_;
  std::string listing_note_;
  CatalogueTrouble trouble_;
  std::vector<DriveSearch> searches_;
  std::vector<CheckMatch> matches_;
  int32_t result_kind_ = 0;
  std::string result_text_;
  std::string result_message_;
};

}  // namespace core

#endif  // ULVENOR_CORE_CHECK_SEQUENCE_H_
