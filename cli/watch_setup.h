// The watcher's set-up for the program: its own folder and lock, no run log (the wizard's stays the
// wizard's), its lines on the program's streams, and the desktop's notices of updates.
#ifndef ULVENOR_CLI_WATCH_SETUP_H_
#define ULVENOR_CLI_WATCH_SETUP_H_

#include <functional>
#include <optional>
#include <string>

#include "catalogue/download.h"
#include "cli/cli_options.h"
#include "platform/process/wakeup.h"

namespace cli {

// How much a line on standard error matters, as the journal ranks it (syslog's levels).
enum class NotePriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

// The program's side of the watcher: its streams and its stop.
struct WatchProgram {
  std::function<void(const std::string& utf8)> out;       // standard output, in the terminal's codeset
  std::function<void(const std::string& utf8)> out_utf8;  // standard output, as it is (JSON)
  std::function<void(const std::string& text, NotePriority priority)> note;  // one line on standard error
  std::function<std::string(const std::string& native)> path_utf8;
  std::function<bool()> output_failed;  // standard output or error could not be written
  updatelist::DownloadStop* stop = nullptr;
  platform::Wakeup* stop_wake = nullptr;  // signalled once stopped
};

// Runs the watcher until program.stop is stopped. The exit code when it could not run or failed
// unstopped (kCliExitBusy: another watcher of the user's runs; kCliExitInternal), or 0 when the
// user turned it off from a notice; else nothing: the stop ended it.
std::optional<int> RunWatcher(const CliOptions& options, const WatchProgram& program);

}  // namespace cli

#endif  // ULVENOR_CLI_WATCH_SETUP_H_
