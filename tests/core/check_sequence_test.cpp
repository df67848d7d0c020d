// The check's steps as both front ends drive them: the order of the steps, their log lines and the
// result state, against a real catalogue server on loopback and navigator folders of real map files.
#include "core/check_sequence.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/text/codeset.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scratch_dir.h"
#include "tools/mapfile_writer.h"

namespace {

namespace fs = std::filesystem;
namespace mw = mapfile_writer;

constexpr char kNoAccess[] =
    "Невозможно получить доступ к Интернет. Проверьте подключение и настройки proxy-сервера в свойствах "
    "обозревателя.";
constexpr char kDamaged[] = "Информационый файл поврежден. Повторите попытку проверки позднее.";
constexpr char kNoMaps[] = "Не найдено установленных карт.";
constexpr char kUpdate[] = "Для продукта доступно обновление";
constexpr char kErrorPrefix[] = "Ошибка. Обновление не доступно: ";

// Entries in catalogue order: an unreadable one, 100, 200.
constexpr char kCatalogue[] =
    "<?xml version=\"1.0\"?>\n<updatelist isotime=\"2025-01-02T03:04:05\">\n"
    "<product id=\"-1\"><region>X</region><version>0</version><url>http://x/</url><infourl>http://x/</infourl>"
    "</product>\n"
    "<product id=\"100\"><region>Север</region><version>5</version><url>http://u/100</url>"
    "<infourl>http://i/100</infourl></product>\n"
    "<product id=\"200\"><region>Юг</region><version>6</version><url>http://u/200</url>"
    "<infourl>http://i/200</infourl></product>\n"
    "</updatelist>\n";

void WriteMap(const fs::path& file, const std::vector<uint16_t>& ids) {
  std::vector<mw::Record> records = {{'V', {1, 2, 3, 4}}};
  for (uint16_t id : ids) records.push_back({'F', mw::ProductData(id)});
  fs::create_directories(file.parent_path());
  mw::WriteFile(file, mw::Build(mw::TypicalImg(records)));
}

// One check's surroundings: the server, a temp folder, the log, the stop.
struct Rig {
  fs::path dir = test_support::ScratchDir();
  test_support::LoopbackServer server;
  std::vector<std::string> log;
  updatelist::DownloadStop stop;
  std::vector<checkutils::DriveEntry> drives;
  // Stops the check when this line is logged.
  std::string stop_at;

  Rig() { fs::create_directories(dir / "tmp"); }

  core::CheckParties Parties() {
    core::CheckParties p;
    p.list_drives = [this](std::vector<fs::path>*) { return drives; };
    p.temp_dir = [this] { return (dir / "tmp").string() + "/"; };
    p.download = core::Downloader({5000, 5, 20000, 1000}, &stop);
    p.log = [this](const std::string& line) {
      log.push_back(line);
      if (!stop_at.empty() && line.rfind(stop_at, 0) == 0) stop.Stop("Stopped by SIGTERM.");
    };
    p.stop = &stop;
    return p;
  }
  std::string Path() const { return (dir / "tmp" / "Ulvenor.xml").string(); }
  std::vector<std::string> Loaded() const {
    return {"Start download xml " + Path() + "...", "Download xml finished", "Loading xml: " + Path(),
            "2025-01-02T03:04:05", "XML loaded."};
  }
};

// The welcome step's outcomes, as the result state and the log have them.
TEST(CheckSequence, WelcomeStepOutcomes) {
  {  // loaded: a drive is to be chosen; the result state is untouched
    Rig rig;
    rig.server.Serve(test_support::kCataloguePath, kCatalogue);
    rig.drives = {{"a (A)", rig.dir / "a"}};
    core::CheckSequence check(rig.Parties());
    EXPECT_EQ(check.Welcome(rig.server.Url(test_support::kCataloguePath)), core::CheckState::kChooseDrive);
    EXPECT_EQ(check.drives().size(), 1u);
    EXPECT_EQ(check.UpdateList().size(), 3u);
    EXPECT_EQ(check.ResultKind(), 0);
    EXPECT_EQ(check.ResultText(), "");
    EXPECT_EQ(rig.log, rig.Loaded());
  }
  {  // the server answers 404: no access; the drives are listed all the same
    Rig rig;
    rig.drives = {{"a (A)", rig.dir / "a"}};
    core::CheckSequence check(rig.Parties());
    EXPECT_EQ(check.Welcome(rig.server.Url("/missing")), core::CheckState::kResult);
    EXPECT_EQ(check.drives().size(), 1u);
    EXPECT_EQ(check.ResultKind(), 0);
    EXPECT_EQ(check.ResultText(), kNoAccess);
    EXPECT_FALSE(check.catalogue_trouble().download.message.empty());
    check.Finish();
    ASSERT_EQ(rig.log.size(), 4u);
    EXPECT_EQ(rig.log[3], std::string(kErrorPrefix) + kNoAccess);
  }
  // A local catalogue that does not exist: the damaged-file message, and the fact for a note. A
  // folder is there: the same message, but nothing is absent.
  for (const auto& [name, absent] : {std::pair{"none.xml", true}, std::pair{"tmp", false}}) {
    SCOPED_TRACE(name);
    Rig rig;
    core::CheckSequence check(rig.Parties());
    EXPECT_EQ(check.Welcome("", rig.dir / name), core::CheckState::kResult);
    EXPECT_EQ(check.ResultText(), kDamaged);
    EXPECT_EQ(check.catalogue_trouble().absent, absent);
    EXPECT_EQ(rig.log, std::vector<std::string>{"XML loaded."});
  }
  {  // malformed: thrown after the loader's lines, nothing of the check's own
    Rig rig;
    rig.server.Serve(test_support::kCataloguePath, "<updatelist><product></updatelist>");
    core::CheckSequence check(rig.Parties());
    EXPECT_THROW(check.Welcome(rig.server.Url(test_support::kCataloguePath)), ulvenor::Error);
    EXPECT_EQ(rig.log.back(), "XML loaded.");
    EXPECT_TRUE(check.UpdateList().empty());
  }
}

struct DeviceCase {
  const char* name;
  std::vector<std::pair<std::string, std::vector<uint16_t>>> maps;  // under drive "a", then "b"
  bool all;
  int kind;
  std::vector<std::string> matched;  // "drive:id" in order
};

// The device step over two drives: the first drive with a match decides unless every match is
// wanted; catalogue order decides within a drive.
TEST(CheckSequence, DeviceStepOutcomes) {
  const DeviceCase cases[] = {
      {"nothing installed", {}, false, 0, {}},
      {"on the second drive", {{"b/Garmin/gmapsupp.img", {200}}}, false, 1, {"b:200"}},
      {"catalogue order on one drive", {{"a/.system/gmapsupp.img", {200, 100}}}, false, 1, {"a:100"}},
      {"first drive decides",
       {{"a/Garmin/gmapsupp.img", {200}}, {"b/Garmin/gmapsupp.img", {100}}},
       false,
       1,
       {"a:200"}},
      {"every match",
       {{"a/Garmin/gmapsupp.img", {200}}, {"b/Garmin/gmapsupp.img", {100}}},
       true,
       1,
       {"a:200", "b:100"}},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    fs::create_directories(rig.dir / "a");
    fs::create_directories(rig.dir / "b");
    for (const auto& [file, ids] : c.maps) WriteMap(rig.dir / file, ids);
    std::ofstream(rig.dir / "catalogue.xml") << kCatalogue;
    core::CheckSequence check(rig.Parties());
    ASSERT_EQ(check.Welcome("", rig.dir / "catalogue.xml"), core::CheckState::kChooseDrive);
    rig.log.clear();
    EXPECT_EQ(check.Device({{"a (A)", rig.dir / "a"}, {"b (B)", rig.dir / "b"}}, c.all), core::CheckState::kResult);
    EXPECT_EQ(check.ResultKind(), c.kind);
    std::vector<std::string> matched;
    for (const core::CheckMatch& m : check.matches()) {
      matched.push_back(m.root.filename().string() + ":" + std::to_string(m.product.Id));
    }
    EXPECT_EQ(matched, c.matched);
    check.Finish();
    if (c.kind == 1) {
      EXPECT_NE(check.ResultText().find("<a href=\"http://i/"), std::string::npos);
      EXPECT_EQ(rig.log, std::vector<std::string>{kUpdate});
    } else {
      EXPECT_EQ(check.ResultText(), kNoMaps);
      EXPECT_EQ(rig.log, std::vector<std::string>{std::string(kErrorPrefix) + kNoMaps});
    }
  }
}

// A drive that could not be opened ends on "nothing found" for the user, but the check knows it was
// not searched, and why, and the log says so.
TEST(CheckSequence, DrivesThatCouldNotBeSearched) {
  Rig rig;
  std::ofstream(rig.dir / "catalogue.xml") << kCatalogue;
  WriteMap(rig.dir / "mounted/Garmin/gmapsupp.img", {100});
  core::CheckParties parties = rig.Parties();
  std::vector<std::string> mounted;
  parties.mount = [&](const platform::RemovableVolume& volume, fs::path* point, std::string* error) {
    mounted.push_back(volume.device);
    if (volume.device == "/dev/sdc1") {
      *point = rig.dir / "mounted";
      return true;
    }
    *error = "Not authorized to perform operation";
    return false;
  };
  core::CheckSequence check(std::move(parties));
  ASSERT_EQ(check.Welcome("", rig.dir / "catalogue.xml"), core::CheckState::kChooseDrive);
  rig.log.clear();
  checkutils::DriveEntry refused{"/dev/sdb1 (NAVI)", {}};
  refused.volume = {{}, "NAVI", "/dev/sdb1", false, "/org/freedesktop/UDisks2/block_devices/sdb1"};
  checkutils::DriveEntry gone{"gone (G)", rig.dir / "gone"};

  EXPECT_EQ(check.Device({refused, gone}, true), core::CheckState::kResult);
  EXPECT_EQ(check.ResultText(), kNoMaps);
  ASSERT_EQ(check.searches().size(), 2u);
  EXPECT_FALSE(check.searches()[0].searched);
  EXPECT_EQ(check.searches()[0].reason, "mount failed: Not authorized to perform operation");
  EXPECT_FALSE(check.searches()[1].searched);
  EXPECT_EQ(check.searches()[1].reason, "cannot be read");
  EXPECT_EQ(rig.log, (std::vector<std::string>{
                         "Mount of /dev/sdb1 failed: Not authorized to perform operation",
                         "Cannot read " + (rig.dir / "gone").string() + ": " + platform::SystemErrorText(ENOENT)}));

  // A volume mounted for the search is searched at its mount point.
  checkutils::DriveEntry later{"/dev/sdc1 (CARD)", {}};
  later.volume = {{}, "CARD", "/dev/sdc1", false, "/org/freedesktop/UDisks2/block_devices/sdc1"};
  rig.log.clear();
  EXPECT_EQ(check.Device({later}), core::CheckState::kResult);
  EXPECT_EQ(check.ResultKind(), 1);
  EXPECT_EQ(check.matches().at(0).root, rig.dir / "mounted");
  EXPECT_EQ(rig.log.at(0), "Mounted /dev/sdc1 at " + (rig.dir / "mounted").string());
  EXPECT_EQ(mounted, (std::vector<std::string>{"/dev/sdb1", "/dev/sdc1"}));
}

// A stop in any phase ends the step with kStopped, logs the stop's reason once, and writes no
// result line.
TEST(CheckSequence, StopInEachPhaseLogsItsReasonOnce) {
  struct StopCase {
    const char* name;
    const char* stop_at;  // the log line after which the stop comes
    std::vector<std::string> log;
  };
  Rig probe;
  const std::string path = probe.Path();
  const StopCase cases[] = {
      {"during the download's start",
       "Start download xml",
       {"Start download xml " + path + "...", "Stopped by SIGTERM.", "Download xml finished"}},
      {"after the download",
       "Download xml finished",
       {"Start download xml " + path + "...", "Download xml finished", "Stopped by SIGTERM."}},
      {"after the load",
       "XML loaded.",
       {"Start download xml " + path + "...", "Download xml finished", "Loading xml: " + path, "2025-01-02T03:04:05",
        "XML loaded.", "Stopped by SIGTERM."}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.dir = probe.dir;  // the same temp folder, so that the path above holds
    rig.server.Serve(test_support::kCataloguePath, kCatalogue);
    rig.stop_at = c.stop_at;
    core::CheckSequence check(rig.Parties());
    EXPECT_EQ(check.Welcome(rig.server.Url(test_support::kCataloguePath)), core::CheckState::kStopped);
    check.Finish();
    check.LogStop();
    EXPECT_EQ(rig.log, c.log);
  }

  // During the search: between map files, and the reason follows the search's lines.
  Rig rig;
  std::ofstream(rig.dir / "catalogue.xml") << kCatalogue;
  WriteMap(rig.dir / "a/Garmin/gmapsupp.img", {100});
  core::CheckParties parties = rig.Parties();
  parties.set_status = [&](const std::string&) { rig.stop.Stop("Stopped: the window was closed."); };
  core::CheckSequence check(std::move(parties));
  ASSERT_EQ(check.Welcome("", rig.dir / "catalogue.xml"), core::CheckState::kChooseDrive);
  rig.log.clear();
  EXPECT_EQ(check.Device({{"a (A)", rig.dir / "a"}}), core::CheckState::kStopped);
  EXPECT_TRUE(check.matches().empty());
  check.Finish();
  EXPECT_EQ(rig.log, std::vector<std::string>{"Stopped: the window was closed."});
}

}  // namespace
