// Without --root the check searches the removable drive list. This machine has no navigator
// plugged in, so the list is put in through the check's services; the rest is real (catalogue file,
// map files, locator).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "platform/text/codeset.h"
#include "tests/cli/cli_fixture.h"
#include "tests/device/fixture_machine.h"
#include "tests/support/loopback_server.h"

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
  services.list_drives = [&](std::vector<std::filesystem::path>*) { return drives; };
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

// A navigator on MTP: gvfs mounts it under the user's runtime folder, one folder per storage, and
// its files keep the device's capitals. The check lists and searches it like any drive.
TEST(RunCheck, SearchesTheStoragesOfAnMtpNavigator) {
  const fs::path dir = ScratchDir();
  WriteFile(dir / "catalogue.xml", kCatalogue);
  FixtureMachine machine(dir / "machine");
  machine.AddMount("0:55", "/", "run/user/1000/gvfs", "fuse.gvfsd-fuse");
  const fs::path device = machine.At("run/user/1000/gvfs/mtp:host=Garmin_DriveSmart_66_0000e3a1");
  WriteNavigator(device / "Internal Storage", {{"GARMIN/GMAPPROM.IMG", {200}}});
  WriteNavigator(device / "SD Card", {{"Garmin/GmapSupp.img", {300}}});
  cli::CliServices services;
  services.temp_dir = [&] { return (dir / "tmp").string() + "/"; };
  services.list_drives = [&](std::vector<std::filesystem::path>* unanswered) {
    return checkutils::ListDriveEntries(machine.sources(), unanswered);
  };
  cli::CliOptions options;
  options.catalogue_file = (dir / "catalogue.xml").string();
  options.all = true;

  const cli::CliOutcome outcome = cli::RunCheck(options, services);
  EXPECT_EQ(outcome.status, cli::CliStatus::kUpdate);
  ASSERT_EQ(outcome.matches.size(), 2u);
  EXPECT_EQ(outcome.matches[0].file, (device / "Internal Storage/GARMIN/GMAPPROM.IMG").string());
  EXPECT_EQ(outcome.matches[0].product.Id, 200);
  EXPECT_EQ(outcome.matches[1].file, (device / "SD Card/Garmin/GmapSupp.img").string());
  EXPECT_EQ(outcome.matches[1].product.Id, 300);
  EXPECT_TRUE(outcome.notes.empty());
}

// The helper process that reads the drive dies while it holds a request: the run log says so,
// ahead of the drive's own line, so that a failing helper is not taken for a drive that cannot be read.
TEST(RunCheck, LogsAHelperThatDiedApartFromTheDrive) {
  const fs::path dir = ScratchDir();
  WriteFile(dir / "catalogue.xml", kCatalogue);
  WriteNavigator(dir / "navi", {{"Garmin/gmapsupp.img", {100}}});
  WriteFile(dir / "helper", "#!/bin/sh\ndd of=/dev/null bs=1 count=1 2>/dev/null; kill -KILL $$\n");
  fs::permissions(dir / "helper", fs::perms::owner_all);
  std::vector<std::string> log;
  cli::CliServices services;
  services.temp_dir = [&] { return (dir / "tmp").string() + "/"; };
  services.write_log = [&](const std::string& line) { log.push_back(line); };
  services.open_drive_files = [&](std::function<bool()> stopped, updatelist::LogFn drive_log) {
    platform::AbandonableOptions files;
    files.helper = dir / "helper";
    files.stopped = std::move(stopped);
    files.log = std::move(drive_log);
    return platform::FileSource::Abandonable(std::move(files));
  };
  cli::CliOptions options;
  options.catalogue_file = (dir / "catalogue.xml").string();
  options.roots = {(dir / "navi").string()};

  const cli::CliOutcome outcome = cli::RunCheck(options, services);

  EXPECT_EQ(outcome.status, cli::CliStatus::kNone);
  // After the catalogue's lines: the helper's end, then what the check makes of the drive.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"The file helper ended with signal 9",
                                      "Cannot read " + (dir / "navi").string() + ": " + platform::SystemErrorText(EIO),
                                      std::string("Ошибка. Обновление не доступно: ") + kNoMaps}));
}

// A server that trickles the catalogue for ever: the overall limit (short here) ends the download, and
// the check takes its usual way for a catalogue it cannot have.
TEST(RunCheck, DownloadAtTheOverallLimitIsACatalogueThatCannotBeHad) {
  const fs::path dir = ScratchDir();
  fs::create_directories(dir / "tmp");
  test_support::LoopbackServer peer;
  peer.ServeTrickle(test_support::kCataloguePath, {test_support::kOpenEndedHead, " "});
  std::vector<std::string> log;
  cli::CliServices services;
  services.temp_dir = [&] { return (dir / "tmp").string() + "/"; };
  services.write_log = [&](const std::string& line) { log.push_back(line); };
  services.download_timeouts = {5000, 5, 1000};
  cli::CliOptions options;
  options.url = peer.Url();
  options.roots = {(dir / "navi").string()};

  const cli::CliOutcome outcome = cli::RunCheck(options, services);

  EXPECT_EQ(outcome.status, cli::CliStatus::kNoCatalogue);
  EXPECT_EQ(cli::CliExitCode(outcome.status), 2);
  EXPECT_FALSE(outcome.stopped);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].rfind("Operation timed out after ", 0), 0u) << log[1];
  EXPECT_EQ(log[3], std::string("Ошибка. Обновление не доступно: ") + kNoAccess);
}

// A stop that comes once the download is done ends the check before the catalogue's parse: no
// result, and the stop's reason in the log in place of a result line.
TEST(RunCheck, StopEndsTheParse) {
  const fs::path dir = ScratchDir();
  fs::create_directories(dir / "tmp");
  test_support::LoopbackServer server(kCatalogue);
  updatelist::DownloadStop stop;
  std::vector<std::string> log;
  cli::CliServices services;
  services.temp_dir = [&] { return (dir / "tmp").string() + "/"; };
  services.write_log = [&](const std::string& line) {
    log.push_back(line);
    if (line == "Download xml finished") stop.Stop("Stopped by SIGTERM.");
  };
  services.stop = &stop;
  cli::CliOptions options;
  options.url = server.Url();
  options.roots = {(dir / "navi").string()};

  const cli::CliOutcome outcome = cli::RunCheck(options, services);

  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(log, (std::vector<std::string>{"Start download xml " + (dir / "tmp" / "Ulvenor.xml").string() + "...",
                                           "Download xml finished", "Stopped by SIGTERM."}));
}

}  // namespace
}  // namespace cli_test
