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
#include "tests/support/mount_namespace.h"
#include "tests/support/needs_root.h"

namespace {

namespace fs = std::filesystem;
using cli_test::ScratchDir;

constexpr char kDevice[] = "mtp:host=Garmin_Navi_0001";

bool MountinfoShows(const fs::path& point) {
  std::string field = " ";  // piece by piece: GCC 12 warns falsely (-Wrestrict) about " " + std::string&&
  field += point.string();
  field += ' ';
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(field) != std::string::npos && line.find("fuse.gvfsd-fuse") != std::string::npos) return true;
  }
  return false;
}

// The slow file system, mounted at `point` while it lives.
class SlowGvfs {
 public:
  SlowGvfs(const fs::path& point, const std::string& delay) : point_(point) {
    fs::create_directories(point);
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string script = ULVENOR_SLOW_GVFS;
      ::execl("/usr/bin/python3", "python3", script.c_str(), point.c_str(), delay.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !MountinfoShows(point); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~SlowGvfs() {
    ::umount2(point_.c_str(), MNT_DETACH);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool mounted() const { return MountinfoShows(point_); }

 private:
  fs::path point_;
  pid_t pid_ = -1;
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

bool CanMountFuse() {
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return std::system("/usr/bin/python3 -c 'import fusepy' 2>/dev/null") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!test_support::EnterPrivateMountNamespace() || !CanMountFuse()) {
    // CI runs as root with every test tool installed: a skip there would hide a fault.
    const bool in_ci = test_support::InCi();
    std::fprintf(stderr, "%s: no mount namespace of its own, no /dev/fuse or no python3-fusepy here\n",
                 in_ci ? "FAIL (CI=true)" : "skipped");
    return in_ci ? 1 : 77;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
