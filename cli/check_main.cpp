// The headless check's entry: the wizard's check without a window, for service centres, scripts and
// machines without a display. It shares every rule with the wizard and writes the same run log.
#include <clocale>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/appname.h"
#include "app/cli_options.h"
#include "app/cli_output.h"
#include "app/cli_run.h"
#include "app/cli_text.h"
#include "app/runlog.h"
#include "catalogue/download.h"
#include "platform/platform.h"

int main(int argc, char* argv[]) {
  std::setlocale(LC_ALL, "");
  platform::CaptureLocale();  // the run log's codeset and time format, as the wizard takes them

  app::CliOptions options;
  std::string error;
  if (!app::ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc), updatelist::UpdateListUrl(), &options,
                            &error)) {
    std::cerr << "ulvenor-check: " << app::PrintableLine(error) << "\n" << app::CliUsageHint();
    return app::kCliExitUsage;
  }
  if (options.help) {
    std::cout << app::CliUsage(updatelist::UpdateListUrl());
    return 0;
  }
  // A mistyped root is searched all the same (it holds no maps), but the caller should hear of it.
  for (const std::string& root : options.roots) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
      std::cerr << "ulvenor-check: warning: " << app::PrintableLine(root) << " is not a folder\n";
    }
  }

  app::RunLog log;
  log.OpenLog(app::RunLogOptions::FromSystem());
  log.WriteLog(std::string("Запуск приложения ") + AppName);
  app::CliServices services = app::CliServices::Defaults();
  services.write_log = [&log](const std::string& line) { log.WriteLog(line); };
  int rc = app::kCliExitInternal;
  try {
    const app::CliOutcome outcome = app::RunCheck(options, services);
    if (options.json) {
      std::cout << app::ComposeJson(outcome, options.all);
    } else {
      (app::CliTextIsError(outcome.status) ? std::cerr : std::cout) << app::ComposeText(outcome);
    }
    rc = app::CliExitCode(outcome.status);
  } catch (const std::exception& e) {
    std::cerr << "ulvenor-check: " << app::PrintableLine(e.what()) << "\n";
  }
  log.WriteLog("Закрытие приложения");
  log.CloseLog();
  std::cout.flush();
  return std::cout ? rc : app::kCliExitInternal;
}
