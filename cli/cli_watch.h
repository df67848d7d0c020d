// The headless watcher: follows the removable volumes until stopped and runs the whole check on
// each volume as it is mounted, when it holds a candidate map file. One line per check.
#ifndef ULVENOR_CLI_CLI_WATCH_H_
#define ULVENOR_CLI_CLI_WATCH_H_

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_run.h"
#include "device/drivelist.h"

namespace platform {
class DiskService;
}  // namespace platform

namespace cli {

// What the watcher takes from the system; tests put their own in.
struct WatchServices {
  // The check of one volume: its temp folder, catalogue path, download and stop. Its `stop` is the
  // program's one: once stopped, the running check ends and so does the watch.
  CliServices check;
  // The removable volumes, listed off the watch's thread (the drive follower's).
  std::function<std::vector<checkutils::DriveEntry>()> list_drives;
  // Followed for its notices of disks plugged, mounted, unmounted and unplugged; null: none.
  std::shared_ptr<platform::DiskService> disk_service;
  std::filesystem::path mount_table = "/proc/self/mountinfo";
  // How often the volumes are listed when nothing woke (MTP storages change no mount); 0: never.
  std::chrono::milliseconds poll{2000};
  // Whether anything needs that poll now (a gvfs mount is there), asked at the start and after each
  // change of the mount table; empty: always. Where the mount table cannot be watched it is polled.
  std::function<bool()> poll_wanted;
  // Whether a volume holds a candidate map file, looked at from outside the program's process.
  std::function<bool(const std::filesystem::path& root)> has_candidates;
  // Called on the watch's thread with the matches whenever a check offers an update (the desktop
  // notice), and `volume`, which names the volume while it stays mounted where it is; it must not
  // wait. Empty: nothing.
  std::function<void(const std::string& volume, const std::vector<CliMatch>& matches)> notify;
  // Waited on besides the drives: `take` runs whenever `descriptor` is readable (the notification
  // server's answers). Asked for again after each check, as a check may change it.
  struct Listener {
    std::function<int()> descriptor;
    std::function<void()> take;
  };
  std::vector<Listener> listeners;
  // Called when a check found the catalogue malformed (its validators must not keep it).
  std::function<void()> catalogue_rejected;
  // Readable once the program is asked to stop; -1: only the stop's flag is looked at, after each
  // wake-up.
  int stop_descriptor = -1;

  // The disk service, the mount table, the drives probed and read through abandonable helper
  // processes, `stop` as the check's; the catalogue at `catalogue_path`.
  static WatchServices Defaults(updatelist::DownloadStop* stop, const std::filesystem::path& folder,
                                const std::filesystem::path& catalogue_path);
};

// Where the watcher's lines go: `out` one line of standard output, `note` one cause for standard
// error; `path_utf8` turns a path's bytes into UTF-8 text.
struct WatchSink {
  std::function<void(const std::string& line)> out;
  std::function<void(const std::string& note)> note;
  std::function<std::string(const std::string& native)> path_utf8;
};

// One check's line for standard output, "\n" included: `volume` (UTF-8), ": " and the outcome's
// status word; for an update the region, version and links, else the message. With `json` one
// object: "volume", "label", then ComposeJson's fields.
std::string WatchLine(const std::string& volume, const std::string& label, const CliOutcome& outcome, bool json);

// Follows the volumes until services.check.stop is stopped. The watch's thread only waits and
// dispatches: the checks run on one thread beside it, one volume after the other in the order they
// were mounted (they share one catalogue file and its validators, and the download that the first
// makes serves those queued after it), so that a plug is heard while a check runs. A volume that
// goes and comes back while it is queued or checked is checked again. `sink` is called on the
// watch's thread only.
void RunWatch(const CliOptions& options, const WatchServices& services, const WatchSink& sink);

}  // namespace cli

#endif  // ULVENOR_CLI_CLI_WATCH_H_
