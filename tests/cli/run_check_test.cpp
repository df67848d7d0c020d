// Without --root the check searches the removable drive list. This machine has no navigator
// plugged in, so the list is put in through the check's services; the rest is real (catalogue file,
// map files, locator).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

TEST(RunCheck, WithoutRootsSearchesTheRemovableDrivesInListOrder) {
  const fs::path dir = ScratchDir();
  WriteFile(dir / "catalogue.xml", kCatalogue);
  WriteNavigator(dir / "stick", {});
  WriteNavigator(dir / "card", {{".system/gmapsupp.img", {300}}});
  WriteNavigator(dir / "navi", {{"Garmin/gmapsupp.img", {100}}});
  std::vector<checkutils::DriveEntry> drives = {
      {"stick (Съемный диск)", dir / "stick"}, {"card (CARD)", dir / "card"}, {"navi (NAVI)", dir / "navi"}};
  std::vector<std::string> log;
  cli::CliServices services;
  services.temp_dir = [&] { return (dir / "tmp").string() + "/"; };
  services.list_drives = [&] { return drives; };
  services.write_log = [&](const std::string& line) { log.push_back(line); };
  cli::CliOptions options;
  options.catalogue_file = (dir / "catalogue.xml").string();

  cli::CliOutcome outcome = cli::RunCheck(options, services);
  EXPECT_EQ(outcome.status, cli::CliStatus::kUpdate);
  EXPECT_TRUE(outcome.notes.empty());
  ASSERT_EQ(outcome.matches.size(), 1u);
  EXPECT_EQ(outcome.matches[0].root, (dir / "card").string());
  EXPECT_EQ(outcome.matches[0].product.Id, 300);

  options.all = true;
  outcome = cli::RunCheck(options, services);
  ASSERT_EQ(outcome.matches.size(), 2u);
  EXPECT_EQ(outcome.matches[1].root, (dir / "navi").string());

  // No removable drive: nothing to search, the wizard's "nothing found", and a note that tells
  // this apart from a navigator without a catalogued map.
  drives.clear();
  log.clear();
  outcome = cli::RunCheck(options, services);
  EXPECT_EQ(outcome.status, cli::CliStatus::kNone);
  EXPECT_EQ(outcome.message, kNoMaps);
  EXPECT_EQ(log.back(), std::string("Ошибка. Обновление не доступно: ") + kNoMaps);
  EXPECT_EQ(outcome.notes,
            std::vector<std::string>{"no removable drive is connected (give a navigator's folder with --root)"});
}

}  // namespace
}  // namespace cli_test
