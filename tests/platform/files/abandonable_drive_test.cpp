// FileSource::Abandonable over a drive that answers late or never: a real FUSE file system
// (tests/support/hung_drive.py) in a mount namespace of the test's own, whose reads, folder listing
// or file facts below Garmin/ wait. A call returns by its deadline, a stop gives it up at once, and
// a program that gave up on a call ends and releases its standard output while the FUSE daemon
// still holds the request. Exits 77 (skipped) where no namespace, no FUSE or no fusepy can be had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/drives/drives.h"
#include "platform/files/files.h"
#include "tests/device/fixture_machine.h"
#include "tests/support/hung_drive.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using test_support::HungDrive;

platform::AbandonableOptions Options(int deadline_ms, std::function<bool()> stopped = {}) {
  platform::AbandonableOptions options;
  options.helper = ULVENOR_FILES_HELPER;
  options.deadline = milliseconds(deadline_ms);
  options.stopped = std::move(stopped);
  return options;
}

// What a caller gets of the drive's file: the listing of Garmin/ and the file's bytes, or the
// error of the first call that failed.
std::string Touch(platform::FileSource& files, const fs::path& root) {
  std::vector<std::string> names;
  if (!files.ListFolder(root / "Garmin", &names)) return "list failed";
  int error_number = 0;
  std::unique_ptr<platform::ReadableFile> file = files.Open(root / "Garmin" / "gmapsupp.img", &error_number);
  if (!file) return "open: " + std::to_string(error_number);
  platform::FileFacts facts;
  if (!file->Stat(&facts, &error_number)) return "stat: " + std::to_string(error_number);
  std::string bytes(8192, '\0');
  const int64_t got = file->ReadAt(0, bytes.data(), bytes.size(), &error_number);
  if (got < 0) return "read: " + std::to_string(error_number);
  bytes.resize(static_cast<size_t>(got));
  return names.at(0) + " " + std::to_string(facts.size) + " " + std::to_string(bytes.size()) + " " +
         std::to_string(static_cast<unsigned char>(bytes[300]));
}

struct DriveCase {
  const char* name;
  const char* kind;   // which call waits
  const char* delay;  // how long it waits
  int deadline_ms;
  std::string answer;  // what Touch gives
};

class SlowOrHung : public testing::TestWithParam<DriveCase> {};

TEST_P(SlowOrHung, CallEndsByItsDeadline) {
  const DriveCase c = GetParam();
  const fs::path point = test_support::ScratchDir(c.name) / "drive";
  HungDrive drive(point, c.kind, c.delay);
  ASSERT_TRUE(drive.mounted());
  std::unique_ptr<platform::FileSource> files = platform::FileSource::Abandonable(Options(c.deadline_ms));
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(Touch(*files, point), c.answer);
  // Generous: only a call that waited on the drive itself would miss it.
  EXPECT_LT(Clock::now() - start, milliseconds(c.deadline_ms) * 4 + std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(
    Drives, SlowOrHung,
    // A slow drive's answer is waited for however busy the machine; a hung one's calls before the
    // one that hangs must answer within its deadline too (the helper starts within the first).
    testing::Values(DriveCase{"SlowRead", "read", "1", 30000, "gmapsupp.img 4096 4096 49"},
                    DriveCase{"SlowList", "list", "1", 30000, "gmapsupp.img 4096 4096 49"},
                    DriveCase{"SlowStat", "stat", "1", 30000, "gmapsupp.img 4096 4096 49"},
                    DriveCase{"HungRead", "read", "never", 2000, "read: " + std::to_string(ETIMEDOUT)},
                    DriveCase{"HungList", "list", "never", 2000, "list failed"},
                    DriveCase{"HungStat", "stat", "never", 2000, "open: " + std::to_string(ETIMEDOUT)}),
    [](const testing::TestParamInfo<DriveCase>& info) { return info.param.name; });

// A stop gives up a call whose deadline is far off.
TEST(HungDrive, StopGivesUpTheCall) {
  const fs::path point = test_support::ScratchDir() / "drive";
  HungDrive drive(point, "read", "never");
  ASSERT_TRUE(drive.mounted());
  std::atomic<bool> stop = false;
  std::unique_ptr<platform::FileSource> files =
      platform::FileSource::Abandonable(Options(60000, [&] { return stop.load(); }));
  Clock::time_point stopped_at;
  std::thread stopper([&] {
    EXPECT_TRUE(drive.CallWaits());
    stopped_at = Clock::now();
    stop = true;
  });
  EXPECT_EQ(Touch(*files, point), "read: " + std::to_string(ECANCELED));
  const Clock::time_point ended_at = Clock::now();
  stopper.join();
  EXPECT_LT(ended_at - stopped_at, std::chrono::seconds(5));
}

// A program that gave up on the drive ends, and its standard output reaches its end (what
// `out=$(program)` waits for), while the daemon still holds the request: nothing of the program
// waits in the kernel.
TEST(HungDrive, ProgramEndsWhileTheDriveHoldsTheCall) {
  const fs::path point = test_support::ScratchDir() / "drive";
  HungDrive drive(point, "read", "never");
  ASSERT_TRUE(drive.mounted());
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::fflush(nullptr);
  const pid_t program = ::fork();
  if (program == 0) {
    ::dup2(out[1], 1);
    std::unique_ptr<platform::FileSource> files = platform::FileSource::Abandonable(Options(2000));
    std::printf("%s\n", Touch(*files, point).c_str());
    std::fflush(stdout);
    std::exit(0);  // a normal end: destructors and all
  }
  ::close(out[1]);
  std::string printed;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd p = {out[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<milliseconds>(give_up - Clock::now()).count();
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[256];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) {
      printed += "<end>";
      break;
    }
    printed.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  EXPECT_EQ(printed, "read: " + std::to_string(ETIMEDOUT) + "\n<end>");
  int status = -1;
  EXPECT_EQ(::waitpid(program, &status, 0), program);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The processes this one started that are still there, ended or not (a zombie is one not reaped).
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  const std::string parent = std::to_string(::getpid());
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces and parentheses; the last ')' ends it.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return children;
}

// Drives that never answer, more of them than any fixed bound on stuck helpers in all: each holds
// the one helper it got stuck with and answers "did not answer" at once from then on, without a
// new helper; a folder of another drive is read all the while. Unplugged, each drive lets its
// helper end, and the helper is reaped without any call of the source's: no zombie is left.
TEST(HungDrive, EachDriveThatNeverAnswersHoldsOneHelper) {
  const fs::path dir = test_support::ScratchDir();
  { std::ofstream(dir / "healthy.txt") << "ok"; }
  EXPECT_TRUE(test_support::Await([] { return platform::AbandonedHelperCount() == 0; }));  // earlier tests'
  std::unique_ptr<platform::FileSource> files = platform::FileSource::Abandonable(Options(1000));
  std::vector<std::unique_ptr<HungDrive>> drives;
  constexpr int kDrives = 9;
  for (int i = 0; i < kDrives; ++i) {
    SCOPED_TRACE(i);
    std::string name = "drive";  // piece by piece: GCC 12 warns falsely (-Wrestrict) about "drive" + std::string&&
    name += std::to_string(i);
    const fs::path point = dir / name;
    drives.push_back(std::make_unique<HungDrive>(point, "read", "never"));
    ASSERT_TRUE(drives.back()->mounted());
    EXPECT_EQ(Touch(*files, point), "read: " + std::to_string(ETIMEDOUT));
    EXPECT_EQ(platform::AbandonedHelperCount(), i + 1);
    const Clock::time_point again = Clock::now();
    EXPECT_EQ(Touch(*files, point), "list failed");  // at once: no helper is sent to it
    EXPECT_LT(Clock::now() - again, milliseconds(900));
    EXPECT_EQ(platform::AbandonedHelperCount(), i + 1);
    std::string text;
    int error_number = 0;
    EXPECT_TRUE(platform::ReadSmallFile(*files, dir / "healthy.txt", 16, &text, &error_number)) << error_number;
    EXPECT_EQ(text, "ok");
  }
  files.reset();
  drives.clear();  // unplugged: the calls held in the drives fail, and the helpers end
  EXPECT_TRUE(test_support::Await([] { return Children().empty(); }));
  EXPECT_EQ(platform::AbandonedHelperCount(), 0);
}

// A drive's links, read through the helper: one that stays on the drive is followed, one that leads
// off it (to an absolute path, or up past its root) is not, while the machine's own source follows
// it. The drive is a file system of its own (tmpfs in the test's mount namespace), as a stick is.
TEST(ConfinedHelper, ALinkOffTheDriveIsNotRead) {
  const fs::path dir = test_support::ScratchDir();
  const fs::path stick = dir / "stick";
  fs::create_directories(stick);
  ASSERT_EQ(::mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  fs::create_directories(dir / "elsewhere");
  std::ofstream(dir / "elsewhere" / "secret.img") << "secret";
  fs::create_directories(stick / "Garmin");
  fs::create_directories(stick / "maps");
  std::ofstream(stick / "maps" / "real.img") << "real";
  fs::create_symlink("../maps/real.img", stick / "Garmin" / "gmapprom.img");
  fs::create_symlink(dir / "elsewhere" / "secret.img", stick / "Garmin" / "gmapsupp.img");
  fs::create_symlink("../../elsewhere/secret.img", stick / "Garmin" / "up.img");
  fs::create_symlink(dir / "elsewhere", stick / "away");

  std::unique_ptr<platform::FileSource> door = platform::FileSource::Abandonable(Options(30000));
  auto read = [](platform::FileSource& files, const fs::path& path) {
    std::string text;
    int error_number = 0;
    if (!platform::ReadSmallFile(files, path, 64, &text, &error_number)) return "error " + std::to_string(error_number);
    return text;
  };
  const std::string off = "error " + std::to_string(EXDEV);
  EXPECT_EQ(read(*door, stick / "Garmin" / "gmapprom.img"), "real");
  EXPECT_EQ(read(*door, stick / "Garmin" / "gmapsupp.img"), off);
  EXPECT_EQ(read(*door, stick / "Garmin" / "up.img"), off);
  EXPECT_EQ(read(*door, stick / "away" / "secret.img"), off);
  EXPECT_TRUE(door->EntryExists(stick / "Garmin" / "gmapsupp.img"));  // the link itself is on the drive
  std::vector<std::string> names;
  EXPECT_FALSE(door->ListFolder(stick / "away", &names));
  EXPECT_EQ(read(platform::FileSource::System(), stick / "Garmin" / "gmapsupp.img"), "secret");
  door.reset();
  ::umount2(stick.c_str(), MNT_DETACH);
}

// The label a file system states of itself, asked through the helper: the drive's own answer, or
// what a drive that does not answer in time or is stopped gives.
struct LabelCase {
  const char* name;
  const char* delay;  // how long the drive's label call waits
  int deadline_ms;
  bool stop;  // once the label call waits in the drive
  std::string answer;
};

class LabelThroughHelper : public testing::TestWithParam<LabelCase> {};

TEST_P(LabelThroughHelper, AnswersOrGivesUp) {
  const LabelCase c = GetParam();
  const fs::path point = test_support::ScratchDir(c.name) / "drive";
  HungDrive drive(point, "label", c.delay);
  ASSERT_TRUE(drive.mounted());
  struct stat st;
  ASSERT_EQ(::stat(point.c_str(), &st), 0);
  std::atomic<bool> stop = false;
  std::unique_ptr<platform::FileSource> files =
      platform::FileSource::Abandonable(Options(c.deadline_ms, [&] { return stop.load(); }));
  Clock::time_point start = Clock::now();
  std::thread stopper([&] {
    if (!c.stop) return;
    EXPECT_TRUE(drive.CallWaits());
    start = Clock::now();
    stop = true;
  });
  std::string label = "unset";
  int error_number = 0;
  const bool put = files->FileSystemLabel(point, major(st.st_dev), minor(st.st_dev), &label, &error_number);
  const Clock::time_point ended_at = Clock::now();
  stopper.join();
  EXPECT_EQ(put ? "label " + label : "error " + std::to_string(error_number), c.answer);
  // From the call, or from the stop: never the drive's own time.
  EXPECT_LT(ended_at - start, std::chrono::seconds(c.stop ? 5 : c.deadline_ms / 1000 + 5));
  if (put) {
    // The helper's answers are the direct call's own; a folder that is no mount of that device, or
    // one whose file system states no label, tells none.
    EXPECT_EQ(platform::FileSystemLabel(point, major(st.st_dev), minor(st.st_dev)), label);
    EXPECT_TRUE(files->FileSystemLabel(point, major(st.st_dev), minor(st.st_dev) + 1, &label, &error_number));
    EXPECT_EQ(label, "");
    EXPECT_TRUE(files->FileSystemLabel(point / "Garmin", major(st.st_dev), minor(st.st_dev), &label, &error_number));
    EXPECT_EQ(label, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, LabelThroughHelper,
                         testing::Values(LabelCase{"Answered", "0", 30000, false, "label NAVI"},
                                         LabelCase{"Slow", "1", 30000, false, "label NAVI"},
                                         LabelCase{"Hung", "never", 300, false, "error " + std::to_string(ETIMEDOUT)},
                                         LabelCase{"HungStopped", "never", 60000, true,
                                                   "error " + std::to_string(ECANCELED)}),
                         [](const testing::TestParamInfo<LabelCase>& info) { return info.param.name; });

// The program's threads, but for the reaper of the file helpers, which waits only on the helpers'
// process descriptors.
int ThreadCount() {
  int count = 0;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    if (name != "ulvenor-reaper") ++count;
  }
  return count;
}

// A removable drive as the listing finds it (its mount's device numbers are a block device's, as a
// USB stick's are) whose file system's label is asked through the door where udev has none: listed
// with it, or, when the label call does not answer in time or is stopped, left out and named as a
// drive that did not answer; no thread of the program is left waiting on the drive.
struct ListedCase {
  const char* name;
  const char* delay;
  int deadline_ms;
  bool stop;    // once the label call waits in the drive
  bool listed;  // with the label NAVI; else named as unanswered
};

class LabelInListing : public testing::TestWithParam<ListedCase> {};

TEST_P(LabelInListing, ListedOrNamed) {
  const ListedCase c = GetParam();
  const fs::path dir = test_support::ScratchDir(c.name);
  test_support::LoopDevice loop(dir / "backing");
  if (loop.path().empty()) {
    if (test_support::InCi()) FAIL() << "no loop device under CI=true";
    GTEST_SKIP() << "no loop device here (needs the machine's root)";
  }
  struct stat st;
  ASSERT_EQ(::stat(loop.path().c_str(), &st), 0);
  const std::string number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  FixtureMachine machine(dir / "machine");
  machine.AddBlockDevice(number, "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1",
                         "1");
  machine.AddMount(number, "/", "media/NAVI", "vfat");
  HungDrive drive(machine.At("media/NAVI"), "label", c.delay, loop.path());
  ASSERT_TRUE(drive.mounted());
  std::atomic<bool> stop = false;
  std::unique_ptr<platform::FileSource> door =
      platform::FileSource::Abandonable(Options(c.deadline_ms, [&] { return stop.load(); }));
  platform::DriveSources sources = machine.sources();
  sources.probe_deadline = milliseconds(c.deadline_ms);
  sources.probe_files = door.get();
  Clock::time_point start = Clock::now();
  std::thread stopper([&] {
    if (!c.stop) return;
    EXPECT_TRUE(drive.CallWaits());
    start = Clock::now();
    stop = true;
  });
  std::vector<fs::path> unanswered;
  const std::vector<platform::RemovableVolume> volumes = platform::ListRemovableVolumes(sources, &unanswered);
  const Clock::time_point ended_at = Clock::now();
  stopper.join();
  std::vector<std::string> listed;
  for (const platform::RemovableVolume& v : volumes) listed.push_back(v.root.string() + "|" + v.label);
  if (c.listed) {
    EXPECT_EQ(listed, std::vector<std::string>{machine.At("media/NAVI") + "|NAVI"});
    EXPECT_TRUE(unanswered.empty());
  } else {
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(unanswered, std::vector<fs::path>{machine.At("media/NAVI")});
  }
  // From the listing, or from the stop: never the drive's own time.
  EXPECT_LT(ended_at - start, std::chrono::seconds(c.stop ? 5 : c.deadline_ms / 1000 + 5));
  // The listing's own thread alone: no thread of the program waits in the drive's label call.
  EXPECT_EQ(ThreadCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Drives, LabelInListing,
                         testing::Values(ListedCase{"Answered", "0", 30000, false, true},
                                         ListedCase{"Hung", "never", 300, false, false},
                                         ListedCase{"HungStopped", "never", 60000, true, false}),
                         [](const testing::TestParamInfo<ListedCase>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) { return test_support::FuseTestMain(argc, argv); }
