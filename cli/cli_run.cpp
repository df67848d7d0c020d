#include "cli/cli_run.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "catalogue/loader.h"
#include "common/error.h"
#include "core/check.h"
#include "device/locator.h"
#include "platform/platform.h"

namespace cli {

CliServices CliServices::Defaults() {
  CliServices s;
  s.temp_dir = platform::TempDir;
  s.list_drives = [](std::vector<std::filesystem::path>* unanswered) {
    // What the desktop's disk service shows, where it runs; the check never mounts anything.
    const platform::DiskService service;
    return checkutils::ListDriveEntries(&service, {}, unanswered);
  };
  return s;
}

namespace {

// The matches on one root: the first in catalogue order, or with `all` every one. Once `stopped`
// answers true no further map file is read.
std::vector<CliMatch> SearchRoot(const std::vector<updatelist::TUpdateRec>& list, const std::string& root, bool all,
                                 const std::function<bool()>& stopped) {
  // The wizard's map file names and size limit; one search of the root, each map file read once.
  checkutils::DeviceSearch device(root, checkutils::MapFileSettings{}, stopped);
  auto find = [&](int32_t id) -> std::optional<std::filesystem::path> {
    if (stopped()) return std::nullopt;
    return device.FindProductOnDevice(id, nullptr);
  };
  std::vector<core::Found> found;
  if (all) {
    found = core::SearchUpdateListAll(list, find);
  } else if (std::optional<core::Found> first = core::SearchUpdateList(list, find)) {
    found.push_back(std::move(*first));
  }
  std::vector<CliMatch> matches;
  for (const core::Found& match : found) matches.push_back({root, match.file.string(), list[match.index]});
  return matches;
}

}  // namespace

CliOutcome RunCheck(const CliOptions& options, const CliServices& services) {
  auto log = [&](const std::string& line) {
    if (services.write_log) services.write_log(line);
  };
  std::vector<std::string> notes;
  auto failed = [&](CliStatus status, const std::string& message) {
    log(core::kErrorLinePrefix + message);
    return CliOutcome{status, message, {}, notes};
  };
  const std::function<bool()> stopped = [&] { return services.stop != nullptr && services.stop->Stopped(); };
  CliOutcome interrupted;
  interrupted.stopped = true;

  // The roots are taken first, as the wizard fills its drive list before the download.
  std::vector<std::string> roots = options.roots;
  if (roots.empty()) {
    bool unmounted = false;
    std::vector<std::filesystem::path> unanswered;
    if (services.list_drives) {
      for (const checkutils::DriveEntry& entry : services.list_drives(&unanswered)) {
        if (entry.volume.mounted) {
          roots.push_back(entry.root.string());
          continue;
        }
        // Not searched: mounting is the desktop's business, or the caller's.
        unmounted = true;
        const std::string& device = entry.volume.device;
        const std::string& label = entry.volume.label;
        notes.push_back((label.empty() ? device : label + " (" + device + ")") +
                        " is not mounted: mount it (udisksctl mount -b " + device +
                        "), or give the navigator's folder with --root");
      }
      for (const std::filesystem::path& drive : unanswered) {
        notes.push_back("the drive at " + platform::PathText(drive) + " did not answer in time and is left out");
      }
    }
    // Else "nothing found" could not be told from "no navigator connected".
    if (roots.empty() && !unmounted && unanswered.empty()) {
      notes.push_back("no removable drive is connected (give a navigator's folder with --root)");
    }
  }
  if (stopped()) return interrupted;

  std::filesystem::path catalogue = options.catalogue_file;
  if (options.catalogue_file.empty()) {
    const std::string temp_dir = services.temp_dir();
    catalogue = core::CataloguePath(temp_dir);
    updatelist::DownloadFailure failure;
    if (!updatelist::DownloadUpdateList(catalogue, options.url, services.write_log, services.download_timeouts,
                                        services.stop, &failure)) {
      if (stopped()) return interrupted;
      // The user's message alone does not tell a 404 from a full disk: the cause, as logged, first.
      notes.push_back(failure.message);
      if (failure.file) {
        notes.push_back("the temp folder " + platform::PathText(temp_dir) + " cannot be used; TMPDIR can name another");
      }
      return failed(CliStatus::kNoCatalogue, core::kNoAccessMessage);
    }
  }
  std::vector<updatelist::TUpdateRec> list;
  try {
    // A stop ends the parse as it ends a download; a file that cannot be read (an I/O error, too
    // many open files, beyond the size cap) is a catalogue that could not be had, not a malformed one.
    const bool loaded = updatelist::LoadUpdateList(catalogue, list, services.write_log, stopped);
    if (stopped()) return interrupted;
    if (!loaded) {
      std::error_code ec;
      if (!options.catalogue_file.empty() && !std::filesystem::exists(catalogue, ec)) {
        notes.push_back("the catalogue file " + platform::PathText(options.catalogue_file) + " does not exist");
      }
      return failed(CliStatus::kNoCatalogue, core::kDamagedFileMessage);
    }
  } catch (const ulvenor::Error& e) {
    if (stopped()) return interrupted;
    // The wizard's check writes no line of its own for a malformed catalogue either.
    return CliOutcome{CliStatus::kCatalogueError, e.what(), {}, notes};
  }

  CliOutcome outcome;
  outcome.notes = notes;
  for (const std::string& root : roots) {
    std::vector<CliMatch> found = SearchRoot(list, root, options.all, stopped);
    outcome.matches.insert(outcome.matches.end(), found.begin(), found.end());
    if (!options.all && !outcome.matches.empty()) break;  // the first root with a match decides
  }
  if (stopped()) return interrupted;
  if (outcome.matches.empty()) return failed(CliStatus::kNone, core::kNoMapsMessage);
  log(core::kUpdateLine);
  outcome.status = CliStatus::kUpdate;
  outcome.message = core::kUpdateLine;
  return outcome;
}

}  // namespace cli
