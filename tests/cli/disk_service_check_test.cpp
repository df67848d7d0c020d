// The built ulvenor-check with the desktop's disk service: udisks' stand-in on a bus of the test's
// own. Without --root the check searches what the service shows mounted, names each file system it
// shows unmounted on standard error, and never mounts anything itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/udisks_peer.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

std::string Unmounted(const std::string& named, const std::string& device) {
  return "ulvenor-check: " + named + " is not mounted: mount it (udisksctl mount -b " + device +
         "), or give the navigator's folder with --root\n";
}

TEST(DiskServiceCheck, SearchesWhatIsMountedAndNamesWhatIsNot) {
  struct Case {
    const char* name;
    bool with_mounted_navigator;
    int exit_code;
  };
  for (const Case& c : {Case{"MountedAndUnmounted", true, 0}, Case{"OnlyUnmounted", false, 1}}) {
    SCOPED_TRACE(c.name);
    const fs::path dir = ScratchDir(c.name);
    WriteFile(dir / "catalogue.xml", kCatalogue);
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    test_support::UdisksPeer peer(dir / "bus");
    const fs::path navigator = dir / "media/NAVI";
    WriteNavigator(navigator, {{"Garmin/gmapsupp.img", {200}}});
    if (c.with_mounted_navigator) {
      peer.Add({.name = "sdb1", .label = "NAVI", .device = "/dev/sdb1", .mount_points = {navigator.string()}});
    }
    peer.Add({.name = "sdc1", .label = "GARMIN", .device = "/dev/sdc1"});
    peer.Add({.name = "sdd1", .label = "", .device = "/dev/sdd1"});

    const RunResult r = RunBinary({"--catalogue", (dir / "catalogue.xml").string()}, tmp, dir,
                                  {"LC_ALL=C.UTF-8", "DBUS_SYSTEM_BUS_ADDRESS=" + peer.address()});

    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err, Unmounted("GARMIN (/dev/sdc1)", "/dev/sdc1") + Unmounted("/dev/sdd1", "/dev/sdd1"));
    if (c.with_mounted_navigator) {
      EXPECT_NE(r.out.find("Файл карты: " + (navigator / "Garmin/gmapsupp.img").string()), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, std::string(kNoMaps) + "\n");
    }
    EXPECT_EQ(peer.MountCalls("sdc1"), 0u);
    EXPECT_EQ(peer.MountCalls("sdd1"), 0u);
  }
}

}  // namespace
}  // namespace cli_test
