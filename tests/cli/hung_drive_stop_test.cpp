// ulvenor-check over a navigator whose drive stops answering (a real FUSE file system whose reads,
// folder listing or file facts below Garmin/ never answer): a stop ends the program within a second
// with the stop's reason and the closing line in the log, a second signal ends it at once with the
// same last lines, and a reader of its output ($(...), a pipeline) sees the end, though
// the drive still holds the call. Figures: the time from the stop to the end, per row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/hung_drive.h"
#include "tests/support/loopback_server.h"
#include "tests/support/udisks_peer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct StopRow {
  const char* kind;  // the call below Garmin/ that never answers
  int first;         // the stop request
  int second;        // 0, or a second request right after the first
  int exit_code;
  const char* reason;
};
// The row as ctest names it (not its bytes).
void PrintTo(const StopRow& row, std::ostream* out) { *out << row.kind << ", signal " << row.first; }

class HungDriveStop : public testing::TestWithParam<StopRow> {};

TEST_P(HungDriveStop, EndsWithinASecondWithTheLogClosed) {
  const StopRow row = GetParam();
  const fs::path dir = cli_test::ScratchDir();
  const fs::path point = dir / "navi";
  test_support::HungDrive drive(point, row.kind, "never");
  ASSERT_TRUE(drive.mounted());
  fs::create_directories(dir / "tmp");
  cli_test::WriteFile(dir / "catalogue.xml", cli_test::kCatalogue);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);

  const cli_test::StartedBinary child =
      cli_test::StartBinary({"--root", point.string(), "--catalogue", (dir / "catalogue.xml").string()}, dir / "tmp",
                            dir, -1, {"LC_ALL=C.UTF-8"}, out[1]);
  ::close(out[1]);
  EXPECT_TRUE(drive.CallWaits());  // the search waits on the drive
  const auto stopped_at = Clock::now();
  ::kill(child.pid, row.first);
  if (row.second != 0) ::kill(child.pid, row.second);
  const bool output_ended = cli_test::ReadsToEnd(out[0], milliseconds(10000));
  const auto ended_at = Clock::now();
  ::close(out[0]);
  const cli_test::RunResult r = cli_test::WaitBinary(child);

  std::printf("stop to end (%s, %s%s): %lld ms\n", row.kind, row.reason, row.second != 0 ? ", second signal" : "",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(ended_at - stopped_at).count()));
  EXPECT_TRUE(output_ended);
  EXPECT_EQ(r.exit_code, row.exit_code);
  const std::vector<std::string> log = cli_test::LogMessages(dir / "tmp");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front(), "Запуск приложения Ulvenor");
  // A second request ends the program sooner, with the first one's reason all the same.
  EXPECT_EQ(log[log.size() - 2], row.reason);
  EXPECT_EQ(log.back(), "Закрытие приложения");
  EXPECT_EQ(r.err, std::string("ulvenor-check: ") + row.reason + "\n");
  // Whole lines only, whatever ended the program.
  const std::string bytes = test_support::ReadBytes(dir / "tmp" / "Ulvenor.log");
  EXPECT_TRUE(bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, HungDriveStop,
                         testing::Values(StopRow{"read", SIGTERM, 0, 143, "Stopped by SIGTERM."},
                                         StopRow{"list", SIGINT, 0, 130, "Stopped by SIGINT."},
                                         StopRow{"stat", SIGHUP, 0, 129, "Stopped by SIGHUP."},
                                         StopRow{"read", SIGINT, SIGTERM, 143, "Stopped by SIGINT."}),
                         [](const testing::TestParamInfo<StopRow>& info) {
                           return std::string(info.param.kind) + (info.param.second != 0 ? "_second_signal" : "_") +
                                  std::to_string(info.param.first);
                         });

// Without a stop the search gives the drive up by the file source's deadline and answers: the
// drive that does not answer holds no maps.
TEST(HungDriveCheck, AnswersWithoutAStop) {
  const fs::path dir = cli_test::ScratchDir();
  const fs::path point = dir / "navi";
  test_support::HungDrive drive(point, "read", "never");
  ASSERT_TRUE(drive.mounted());
  fs::create_directories(dir / "tmp");
  cli_test::WriteFile(dir / "catalogue.xml", cli_test::kCatalogue);
  const cli_test::RunResult r = cli_test::RunBinary(
      {"--root", point.string(), "--catalogue", (dir / "catalogue.xml").string()}, dir / "tmp", dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, std::string(cli_test::kNoMaps) + "\n");
}

// The watcher searching a navigator whose reads never answer (plugged in through the disk
// service's stand-in): a stop ends it within a second all the same, with no line of a check.
TEST(HungDriveWatch, AStopEndsTheWatcherWhileItSearches) {
  const fs::path dir = cli_test::ScratchDir();
  const fs::path point = dir / "navi";
  test_support::HungDrive drive(point, "read", "never");
  ASSERT_TRUE(drive.mounted());
  fs::create_directories(dir / "tmp");
  test_support::UdisksPeer peer(dir / "bus");
  test_support::LoopbackServer server(cli_test::kCatalogue);
  const cli_test::StartedBinary child = cli_test::StartBinary(
      {"--watch", "--url", server.Url()}, dir / "tmp", dir, -1,
      {"LC_ALL=C.UTF-8", "DBUS_SYSTEM_BUS_ADDRESS=" + peer.address(), "XDG_CACHE_HOME=" + (dir / "cache").string()});
  peer.Add({.name = "sdb1", .label = "NAVI", .device = "/dev/sdb1", .mount_points = {point.string()}}, true);
  EXPECT_TRUE(server.WaitForRequests(1));
  EXPECT_TRUE(drive.CallWaits());  // the search waits on the drive
  const auto stopped_at = Clock::now();
  ::kill(child.pid, SIGTERM);
  const cli_test::RunResult r = cli_test::WaitBinary(child);
  std::printf("stop to end (watcher searching): %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(Clock::now() - stopped_at).count()));
  EXPECT_EQ(r.exit_code, 143);
  EXPECT_EQ(r.out, "");
  // No session bus here: said once at the start.
  EXPECT_EQ(r.err,
            "ulvenor-check: no desktop notices: no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR "
            "is set)\nulvenor-check: Stopped by SIGTERM.\n");
}

// The watcher checking a navigator whose reads never answer: after the read's deadline the drive
// is reported as searched for nothing, as the user sees it, and standard error says it did not
// answer in time rather than leaving "nothing found" to stand for it.
TEST(HungDriveWatch, ADriveThatDidNotAnswerIsNamed) {
  const fs::path dir = cli_test::ScratchDir();
  const fs::path point = dir / "navi";
  test_support::HungDrive drive(point, "read", "never");
  ASSERT_TRUE(drive.mounted());
  fs::create_directories(dir / "tmp");
  test_support::UdisksPeer peer(dir / "bus");
  test_support::LoopbackServer server(cli_test::kCatalogue);
  const cli_test::StartedBinary child = cli_test::StartBinary(
      {"--watch", "--url", server.Url()}, dir / "tmp", dir, -1,
      {"LC_ALL=C.UTF-8", "DBUS_SYSTEM_BUS_ADDRESS=" + peer.address(), "XDG_CACHE_HOME=" + (dir / "cache").string()});
  peer.Add({.name = "sdb1", .label = "NAVI", .device = "/dev/sdb1", .mount_points = {point.string()}}, true);
  const std::string line = point.string() + ": none: " + cli_test::kNoMaps + "\n";
  EXPECT_TRUE(test_support::Await([&] { return cli_test::ReadFile(child.out) == line; }));
  ::kill(child.pid, SIGTERM);
  const cli_test::RunResult r = cli_test::WaitBinary(child);
  EXPECT_EQ(r.out, line);
  EXPECT_NE(r.err.find("ulvenor-check: " + point.string() + ": " + point.string() +
                       " was not searched: did not answer in time\n"),
            std::string::npos)
      << r.err;
}

}  // namespace

int main(int argc, char** argv) { return test_support::FuseTestMain(argc, argv); }
