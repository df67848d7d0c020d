// An MTP navigator that answers slowly, as gvfs shows it: a real FUSE file system of gvfs's type
// (tests/support/slow_gvfs.py) mounted in a mount namespace of the test's own. A drive that does not
// answer its probe in time is left out of the listing and named, and the headless check without
// --root ends all the same. Exits 77 (skipped) where no namespace, no FUSE or no fusepy can be had;
// fails there under CI=true.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/drivelist.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/hung_drive.h"

namespace {

namespace fs = std::filesystem;
using cli_test::ScratchDir;

constexpr char kDevice[] = "mtp:host=Garmin_Navi_0001";

// The slow file system, mounted at `point` while it lives.
class SlowGvfs : public test_support::FuseDrive {
 public:
  SlowGvfs(const fs::path& point, const std::string& delay) : FuseDrive(point, ULVENOR_SLOW_GVFS, {delay}) {}
};

struct ListingCase {
  const char* name;
  const char* delay;  // seconds each call below the root waits
  int deadline_ms;
  bool listed;  // else left out and named
};

class SlowDrive : public testing::TestWithParam<ListingCase> {};

TEST_P(SlowDrive, ProbeIsBounded) {
  const ListingCase c = GetParam();
  const fs::path dir = ScratchDir();
  const fs::path point = dir / "gvfs";
  SlowGvfs gvfs(point, c.delay);
  ASSERT_TRUE(gvfs.mounted());
  platform::DriveSources sources;
  sources.probe_deadline = std::chrono::milliseconds(c.deadline_ms);
  std::vector<fs::path> unanswered;
  std::vector<std::string> ours;  // the machine's own drives, if any, left aside
  for (const checkutils::DriveEntry& entry : checkutils::ListDriveEntries(sources, &unanswered)) {
    if (entry.root.string().rfind(point.string(), 0) == 0) ours.push_back(entry.root.string() + "|" + entry.text);
  }
  if (c.listed) {
    const std::string root = (point / kDevice / "Internal Storage").string();
    EXPECT_EQ(ours, std::vector<std::string>{root + "|" + root + " (Internal Storage)"});
    EXPECT_TRUE(unanswered.empty());
  } else {
    EXPECT_TRUE(ours.empty());
    EXPECT_EQ(unanswered, std::vector<fs::path>{point / kDevice});
  }
}

INSTANTIATE_TEST_SUITE_P(Gvfs, SlowDrive,
                         testing::Values(ListingCase{"Quick", "0", 10000, true}, ListingCase{"Slow", "8", 300, false}),
                         [](const testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

// The headless check without --root over the machine's drives, the slow navigator among them: it
// names the drive, leaves it out and answers (the test's time-out would catch a check that hangs).
TEST(SlowDriveCheck, EndsAndNamesTheDrive) {
  const fs::path dir = ScratchDir();
  const fs::path point = dir / "gvfs";
  SlowGvfs gvfs(point, "8");  // longer than the check's deadline of a few seconds
  ASSERT_TRUE(gvfs.mounted());
  fs::create_directories(dir / "tmp");
  cli_test::WriteFile(dir / "catalogue.xml", cli_test::kCatalogue);
  const cli_test::RunResult r =
      cli_test::RunBinary({"--catalogue", (dir / "catalogue.xml").string()}, dir / "tmp", dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("ulvenor-check: the drive at " + (point / kDevice).string() +
                       " did not answer in time and is left out\n"),
            std::string::npos)
      << r.err;
}

}  // namespace

int main(int argc, char** argv) { return test_support::FuseTestMain(argc, argv); }
