// The headless check's entry: the wizard's check without a window, for service centres, scripts and
// machines without a display. It shares every rule with the wizard and writes the same run log.
#include <atomic>
#include <clocale>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "catalogue/download.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_run.h"
#include "cli/cli_text.h"
#include "core/appname.h"
#include "core/runlog.h"
#include "platform/platform.h"

int main(int argc, char* argv[]) {
  std::setlocale(LC_ALL, "");
  platform::CaptureLocale();  // the run log's codeset and time format, as the wizard takes them
  // Standard output and standard error speak the terminal's codeset, as the log does; JSON is UTF-8.
  const std::string codeset = platform::LocaleCodeset();
  const auto shown = [&codeset](const std::string& utf8) { return cli::InCodeset(utf8, codeset); };
  const auto path = [&codeset](const std::string& native) { return cli::PathUtf8(native, codeset); };

  cli::CliOptions options;
  std::string error;
  if (!cli::ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc), updatelist::UpdateListUrl(), &options,
                            &error)) {
    std::cerr << shown("ulvenor-check: " + cli::PrintableLine(path(error)) + "\n" + cli::CliUsageHint());
    return cli::kCliExitUsage;
  }
  if (options.help) {
    std::cout << shown(cli::CliUsage(updatelist::UpdateListUrl()));
    return 0;
  }
  if (options.version) {
    std::cout << "ulvenor-check " ULVENOR_VERSION "\n";
    return 0;
  }
  // A mistyped root is searched all the same (it holds no maps), but the caller should hear of it.
  for (const std::string& root : options.roots) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
      std::cerr << shown("ulvenor-check: warning: " + cli::PrintableLine(path(root)) + " is not a folder\n");
    }
  }

  // Ctrl+C or SIGTERM stops the transfer at once and ends the check cleanly, with the log's closing
  // line and 128 + the signal's number; a second one ends the program at once. The watcher comes
  // before any other thread, and goes before what its handler touches.
  updatelist::DownloadStop stop;
  std::atomic<int> stop_code{0};
  platform::StopRequests stop_requests([&](int exit_code, const std::string& name) {
    stop_code = exit_code;
    stop.Stop("Stopped by " + name + ".");
  });

  core::RunLog log;
  log.OpenLog(core::RunLogOptions::FromSystem());
  log.WriteLog(std::string("Запуск приложения ") + AppName);
  cli::CliServices services = cli::CliServices::Defaults();
  services.write_log = [&log](const std::string& line) { log.WriteLog(line); };
  services.stop = &stop;
  int rc = cli::kCliExitInternal;
  try {
    cli::CliOutcome outcome = cli::RunCheck(options, services);
    for (cli::CliMatch& match : outcome.matches) {
      match.root = path(match.root);
      match.file = path(match.file);
    }
    for (const std::string& note : outcome.notes)
      std::cerr << shown("ulvenor-check: " + cli::PrintableLine(note) + "\n");
    if (outcome.stopped) {
      // No result: nothing on standard output.
    } else if (options.json) {
      std::cout << cli::ComposeJson(outcome, options.all);
    } else {
      (cli::CliTextIsError(outcome.status) ? std::cerr : std::cout) << shown(cli::ComposeText(outcome));
    }
    rc = cli::CliExitCode(outcome.status);
  } catch (const std::exception& e) {
    std::cerr << shown("ulvenor-check: " + cli::PrintableLine(e.what()) + "\n");
  }
  log.WriteLog("Закрытие приложения");
  log.CloseLog();
  std::cout.flush();
  if (stop.Stopped()) {
    // After the log is complete: writing to a terminal or pipe that does not read may block, and a
    // second request then ends the program.
    std::cerr << shown("ulvenor-check: " + stop.Reason() + "\n");
    return stop_code;
  }
  return std::cout ? rc : cli::kCliExitInternal;
}
