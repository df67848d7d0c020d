#include "cli/cli_run.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "common/error.h"
#include "core/check.h"
#include "core/check_sequence.h"
#include "platform/drives/disk_service.h"
#include "platform/drives/drives.h"
#include "platform/files/files.h"
#include "platform/files/tempdir.h"
#include "platform/text/codeset.h"

namespace cli {

CliServices CliServices::Defaults() {
  CliServices s;
  s.temp_dir = platform::TempDir;
  auto note = std::make_shared<std::string>();
  s.listing_note = [note] { return *note; };
  s.list_drives = [note](std::vector<std::filesystem::path>* unanswered) {
    // What the desktop's disk service shows, where it runs; the check never mounts anything.
    const platform::DiskService service;
    *note = service.note();
    // The drives' own probes go through a helper process: no thread of the check waits on a drive.
    platform::DriveSources sources;
    platform::AbandonableOptions probes;
    probes.deadline = sources.probe_deadline;
    const std::unique_ptr<platform::FileSource> door = platform::FileSource::Abandonable(std::move(probes));
    sources.probe_files = door.get();
    return checkutils::ListDriveEntries(&service, sources, unanswered);
  };
  s.open_drive_files = [](std::function<bool()> stopped, updatelist::LogFn log) {
    // The drive is read by a helper process that a stop or a drive that stops answering abandons.
    platform::AbandonableOptions options;
    options.stopped = std::move(stopped);
    options.log = std::move(log);
    return platform::FileSource::Abandonable(std::move(options));
  };
  return s;
}

namespace {

// The drives of the device step: the roots given, else the listed drives.
std::vector<checkutils::DriveEntry> DrivesToSearch(const CliOptions& options, const core::CheckSequence& check) {
  if (options.roots.empty()) return check.drives();
  std::vector<checkutils::DriveEntry> drives;
  for (const std::string& root : options.roots) drives.push_back({root, root});
  return drives;
}

// What the listing tells besides the drives: unmounted ones, ones that did not answer, none at all.
void NoteListing(const core::CheckSequence& check, std::vector<std::string>* notes) {
  for (const checkutils::DriveEntry& entry : check.drives()) {
    if (entry.volume.mounted) continue;
    // Not searched: mounting is the desktop's business, or the caller's.
    const std::string& device = entry.volume.device;
    const std::string& label = entry.volume.label;
    notes->push_back((label.empty() ? device : label + " (" + device + ")") +
                     " is not mounted: mount it (udisksctl mount -b " + device +
                     "), or give the navigator's folder with --root");
  }
  if (!check.listing_note().empty()) notes->push_back(check.listing_note());
  for (const std::filesystem::path& drive : check.unanswered()) {
    notes->push_back("the drive at " + platform::PathText(drive) + " did not answer in time and is left out");
  }
  // Else "nothing found" could not be told from "no navigator connected".
  if (check.drives().empty() && check.unanswered().empty()) {
    notes->push_back("no removable drive is connected (give a navigator's folder with --root)");
  }
}

// What to do about a catalogue file that could not be written: the file's own trouble (the cause
// named by the message before) or the temp folder's.
std::string FileTroubleNote(const updatelist::DownloadFailure& failure, const std::filesystem::path& file,
                            const std::string& temp_dir) {
  switch (failure.refusal) {
    case platform::FileRefusal::kNone:
      break;
    case platform::FileRefusal::kInUse:
      return platform::PathText(file) + " is in use: let the other copy end, or TMPDIR can name another temp folder";
    default:
      return platform::PathText(file) + " is in the way: move it away, or TMPDIR can name another temp folder";
  }
  return "the temp folder " + platform::PathText(temp_dir) + " cannot be used; TMPDIR can name another";
}

std::string DriveName(const core::DriveSearch& search) {
  if (!search.root.empty()) return search.root.string();
  return search.drive.volume.device;
}

}  // namespace

CliOutcome RunCheck(const CliOptions& options, const CliServices& services) {
  core::CheckParties parties;
  if (options.roots.empty()) {
    parties.list_drives = services.list_drives;
    parties.listing_note = services.listing_note;
  }
  parties.temp_dir = services.temp_dir;
  parties.download =
      services.download ? services.download : core::Downloader(services.download_timeouts, services.stop);
  parties.catalogue_path = services.catalogue_path;
  std::unique_ptr<platform::FileSource> drive_files;
  if (services.open_drive_files) {
    drive_files = services.open_drive_files([stop = services.stop] { return stop != nullptr && stop->Stopped(); },
                                            services.write_log);
  }
  parties.drive_files = drive_files.get();
  parties.log = services.write_log;
  parties.stop = services.stop;
  core::CheckSequence check(std::move(parties));

  CliOutcome outcome;
  CliOutcome interrupted;
  interrupted.stopped = true;
  core::CheckState state;
  try {
    state = check.Welcome(options.url, options.catalogue_file);
  } catch (const ulvenor::Error& e) {
    // The wizard's check writes no line of its own for a malformed catalogue either.
    if (options.roots.empty()) NoteListing(check, &outcome.notes);
    outcome.status = CliStatus::kCatalogueError;
    outcome.message = e.what();
    return outcome;
  }
  if (state == core::CheckState::kStopped) return interrupted;
  if (options.roots.empty()) NoteListing(check, &outcome.notes);

  if (state == core::CheckState::kResult) {
    // The catalogue could not be had. The user's message alone does not tell a 404 from a full
    // disk: the cause, as logged, first.
    const core::CatalogueTrouble& trouble = check.catalogue_trouble();
    // No damaged file but an internal error: the caller hears the cause, with the exit code for it.
    if (trouble.out_of_memory) throw std::runtime_error("out of memory while loading the catalogue");
    if (!trouble.download.message.empty()) outcome.notes.push_back(trouble.download.message);
    if (trouble.download.file) {
      const std::string temp_dir = services.temp_dir();
      const std::filesystem::path file =
          services.catalogue_path.empty() ? core::CataloguePath(temp_dir) : services.catalogue_path;
      outcome.notes.push_back(FileTroubleNote(trouble.download, file, temp_dir));
    }
    if (trouble.absent) {
      outcome.notes.push_back("the catalogue file " + platform::PathText(options.catalogue_file) + " does not exist");
    }
    outcome.status = CliStatus::kNoCatalogue;
  } else {
    state = check.Device(DrivesToSearch(options, check), options.all);
    if (state == core::CheckState::kStopped) {
      check.Finish();
      return interrupted;
    }
    outcome.device_step = true;
    for (const core::DriveSearch& search : check.searches()) {
      CliDrive drive{DriveName(search), search.searched, search.reason};
      // An unmounted drive is noted with the listing already.
      if (!search.searched && search.drive.volume.mounted) {
        outcome.notes.push_back(DriveName(search) + " was not searched: " + search.reason);
      }
      for (const core::UnreadablePath& item : search.unreadable) {
        drive.unreadable.emplace_back(item.path.string(), item.cause);
        outcome.notes.push_back(platform::PathText(item.path) + " could not be read: " + item.cause);
      }
      for (const std::filesystem::path& path : search.cut) {
        drive.cut.push_back(path.string());
        outcome.notes.push_back(platform::PathText(path) + " was read only in part: it is larger than a check reads");
      }
      outcome.drives.push_back(std::move(drive));
    }
    // Each drive that never answers holds one helper; past the bound that is worth saying (the
    // file source's log has said it already).
    if (const int stuck = platform::AbandonedHelperCount(); stuck >= platform::kManyStuckHelpers) {
      outcome.notes.push_back(std::to_string(stuck) + " file helpers are stuck in drives that do not answer");
    }
    for (const core::CheckMatch& match : check.matches()) {
      outcome.matches.push_back({match.root.string(), match.file.string(), match.product});
    }
    outcome.status = check.ResultKind() == 1 ? CliStatus::kUpdate : CliStatus::kNone;
  }
  outcome.message = check.ResultMessage();
  check.Finish();
  if (check.Stopped()) return interrupted;
  return outcome;
}

}  // namespace cli
