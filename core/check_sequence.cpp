#include "core/check_sequence.h"

#include <cerrno>
#include <new>
#include <optional>
#include <utility>

#include "catalogue/loader.h"
#include "catalogue/validators.h"
#include "common/error.h"
#include "core/check.h"
#include "device/checkutils.h"
#include "platform/text/codeset.h"

namespace core {

namespace {

// The log's line for a piece of a step that ran out of memory: that piece failed, the check goes on.
constexpr char kOutOfMemory[] = "Out of memory.";

}  // namespace

CheckParties::Download Downloader(const updatelist::DownloadTimeouts& timeouts, updatelist::DownloadStop* stop) {
  return [timeouts, stop](const std::filesystem::path& path, const std::string& url, const updatelist::LogFn& log,
                          updatelist::DownloadFailure* failure) {
    return updatelist::DownloadUpdateList(path, url, log, timeouts, stop, failure);
  };
}

CheckParties::Download ConditionalDownloader(const std::filesystem::path& validators_file,
                                             const updatelist::DownloadTimeouts& timeouts,
                                             updatelist::DownloadStop* stop) {
  return [validators_file, timeouts, stop](const std::filesystem::path& path, const std::string& url,
                                           const updatelist::LogFn& log, updatelist::DownloadFailure* failure) {
    updatelist::ConditionalAnswer answer;
    const updatelist::Validators kept = updatelist::ReadValidators(validators_file);
    const bool ok = updatelist::DownloadUpdateListIfChanged(path, url, kept, &answer, log, timeouts, stop, failure);
    // A failed download keeps the file and so its validators; a 304 may give new ones. Validators
    // that cannot be written cost the next request its condition, nothing more.
    std::string error;
    if (ok && answer.validators != kept) updatelist::WriteValidators(validators_file, answer.validators, &error);
    return ok;
  };
}

CheckSequence::CheckSequence(CheckParties parties) : parties_(std::move(parties)) {}

void CheckSequence::Log(const std::string& line) const {
  if (parties_.log) parties_.log(line);
}

void CheckSequence::LogStop() {
  std::string reason;
  if (parties_.stop != nullptr && parties_.stop->ClaimReasonLine(&reason)) Log(reason);
}

CheckState CheckSequence::Stop() {
  LogStop();
  return CheckState::kStopped;
}

CheckState CheckSequence::SetResult(int32_t kind, std::string message, std::string text) {
  result_kind_ = kind;
  result_message_ = std::move(message);
  result_text_ = std::move(text);
  return CheckState::kResult;
}

// ---- Welcome step -------------------------------------------------------------------------------

CheckState CheckSequence::Welcome(const std::string& url, const std::filesystem::path& local_file) {
  trouble_ = {};
  searches_.clear();
  matches_.clear();
  // The drives are listed first, whatever the download's outcome.
  drives_.clear();
  unanswered_.clear();
  listing_note_.clear();
  if (parties_.list_drives) {
    try {
      drives_ = parties_.list_drives(&unanswered_);
    } catch (const std::bad_alloc&) {
      drives_.clear();
      Log(kOutOfMemory);  // no drive could be listed: the list stays empty, the step goes on
    }
  }
  listing_note_ = parties_.listing_note ? parties_.listing_note() : std::string();
  if (!listing_note_.empty()) Log(listing_note_);
  if (Stopped()) return Stop();

  std::filesystem::path path = local_file;
  if (path.empty()) {
    path = !parties_.catalogue_path.empty() ? parties_.catalogue_path
                                            : CataloguePath(parties_.temp_dir ? parties_.temp_dir() : std::string());
    if (!Fetch(url, path)) {
      if (Stopped()) return Stop();
      return SetResult(0, kNoAccessMessage, kNoAccessMessage);
    }
    if (Stopped()) return Stop();
  }
  bool loaded = false;
  updatelist::Absence absence = updatelist::Absence::kNone;
  try {
    loaded = Load(path, &absence);  // a malformed catalogue throws and ends the step here
  } catch (const ulvenor::Error&) {
    if (Stopped()) return Stop();  // the parse was ended by the stop, not by the document
    throw;
  }
  if (Stopped()) return Stop();
  if (!loaded) {
    // The loader knows why it found no catalogue: a folder is there, only nothing at all is absent.
    trouble_.absent = !local_file.empty() && absence == updatelist::Absence::kMissing;
    return SetResult(0, kDamagedFileMessage, kDamagedFileMessage);
  }
  return CheckState::kChooseDrive;
}

bool CheckSequence::Fetch(const std::string& url, const std::filesystem::path& path) {
  if (!parties_.download) return false;
  try {
    if (parties_.download(path, url, parties_.log, &trouble_.download)) return true;
  } catch (const std::bad_alloc&) {
    trouble_.download.message = kOutOfMemory;
    Log(kOutOfMemory);  // a failed download, as any other
    return false;
  }
  // A download that the stop ended has logged the stop's reason as its message.
  if (Stopped()) parties_.stop->ClaimReasonLine(nullptr);
  return false;
}

bool CheckSequence::Load(const std::filesystem::path& path, updatelist::Absence* absent) {
  try {
    return updatelist::LoadUpdateList(
        path, update_list_, parties_.log, [this] { return Stopped(); }, absent);
  } catch (const std::bad_alloc&) {
    Log(kOutOfMemory);  // a catalogue that cannot be had
    trouble_.out_of_memory = true;
    return false;
  }
}

// ---- Device step --------------------------------------------------------------------------------

CheckState CheckSequence::Device(const std::vector<checkutils::DriveEntry>& drives, bool all) {
  searches_.clear();
  matches_.clear();
  for (const checkutils::DriveEntry& drive : drives) {
    if (Stopped()) return Stop();
    DriveSearch search{drive, drive.root};
    try {
      Search(search, all);
    } catch (const std::bad_alloc&) {
      Log(kOutOfMemory);  // a drive that cannot be read: nothing found on it
    }
    searches_.push_back(std::move(search));
    if (!all && !matches_.empty()) break;  // the first drive with a match decides
  }
  if (Stopped()) return Stop();
  if (matches_.empty()) return SetResult(0, kNoMapsMessage, kNoMapsMessage);
  return SetResult(1, kUpdateLine, ComposeReport(matches_.front().product));
}

void CheckSequence::Search(DriveSearch& search, bool all) {
  const platform::RemovableVolume& volume = search.drive.volume;
  if (!volume.mounted) {
    // A file system nobody mounted is mounted now; when that fails there is nothing to search.
    const std::string device = platform::PathText(volume.device);
    if (!parties_.mount) {
      search.reason = "not mounted";
      return;
    }
    std::filesystem::path point;
    std::string error;
    if (!parties_.mount(volume, &point, &error)) {
      if (Stopped()) return;
      search.reason = "mount failed: " + error;
      Log("Mount of " + device + " failed: " + error);
      return;
    }
    Log("Mounted " + device + " at " + platform::PathText(point));
    search.root = point;
  }
  platform::FileSource& files = parties_.drive_files ? *parties_.drive_files : platform::FileSource::System();
  // A drive that cannot be read at all (gone, refused, not answering) is told apart from one that
  // holds no maps; the user's message stays the same.
  std::vector<std::string> names;
  platform::FolderListing listing;
  const std::string root = platform::PathText(search.root);
  if (!files.ListFolder(search.root, &names, &listing)) {
    if (Stopped()) return;
    if (listing.error == ETIMEDOUT) {
      NotAnswered(search, search.root);
      return;
    }
    search.reason = "cannot be read";
    Log("Cannot read " + root + ": " + platform::SystemErrorText(listing.error));
    return;
  }
  search.searched = true;

  // One search of the drive for the whole catalogue: each map file is read once, until every
  // catalogued product is found in it. A stop ends it between entries and between map files.
  auto stopped = [this] { return Stopped(); };
  checkutils::DeviceSearch device(search.root, parties_.map_settings, stopped, files);
  checkutils::ProductIds wanted;
  for (const updatelist::TUpdateRec& entry : update_list_) {
    if (entry.Id != -1) wanted.Add(static_cast<uint16_t>(static_cast<uint32_t>(entry.Id)));
  }
  device.Want(wanted);
  const FindProduct find = [&](int32_t id) -> std::optional<std::filesystem::path> {
    if (stopped()) return std::nullopt;
    return device.FindProductOnDevice(id, parties_.set_status);
  };
  std::vector<Found> found;
  if (all) {
    found = SearchUpdateListAll(update_list_, find);
  } else if (std::optional<Found> first = SearchUpdateList(update_list_, find)) {
    found.push_back(std::move(*first));
  }
  for (Found& match : found) matches_.push_back({search.root, std::move(match.file), update_list_[match.index]});
  if (Stopped()) return;
  Tell(device.trouble(), search);
}

void CheckSequence::NotAnswered(DriveSearch& search, const std::filesystem::path& where) {
  search.searched = false;
  search.late = true;
  search.reason = kDidNotAnswer;
  Log("The drive at " + platform::PathText(search.root) + " did not answer in time (at " + platform::PathText(where) +
      "); it was not searched");
}

void CheckSequence::Tell(const checkutils::SearchTrouble& trouble, DriveSearch& search) {
  for (const std::filesystem::path& folder : trouble.cut_folders) {
    search.cut.push_back(folder);
    Log("The folder " + platform::PathText(folder) + " holds more than " + std::to_string(platform::kMaxListedNames) +
        " names; those past them were not looked at");
  }
  for (const std::filesystem::path& file : trouble.cut_files) {
    search.cut.push_back(file);
    Log("The map file " + platform::PathText(file) + " lists products past " +
        std::to_string(checkutils::kMaxProductListBytes >> 20) + " MiB; those past it were not read");
  }
  for (const checkutils::SearchTrouble::Unreadable& item : trouble.unreadable) {
    const std::string cause = platform::SystemErrorText(item.error);
    search.unreadable.push_back({item.path, cause});
    Log("Cannot read " + platform::PathText(item.path) + ": " + cause);
  }
  if (trouble.late) NotAnswered(search, trouble.late_at);
}

// ---- Progress step ------------------------------------------------------------------------------

void CheckSequence::Finish() {
  if (Stopped()) {
    LogStop();
    return;
  }
  if (result_kind_ == 1) {
    Log(kUpdateLine);
  } else {
    Log(kErrorLinePrefix + result_message_);
  }
}

}  // namespace core
