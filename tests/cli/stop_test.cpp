// The built ulvenor-check stopped by a signal in the middle of a download from a server that
// trickles the catalogue and would never finish.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/loopback_server.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

class CliStop : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir();
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
    WriteNavigator(dir_ / "navi", {{"Garmin/gmapsupp.img", {100}}});
    peer_.ServeTrickle("/x", {test_support::kOpenEndedHead, " "});
  }
  std::vector<std::string> Log() const { return LogMessages(tmp_); }
  std::vector<std::string> Args() const { return {"--root", (dir_ / "navi").string(), "--url", peer_.Url("/x")}; }

  test_support::LoopbackServer peer_;
  fs::path dir_;
  fs::path tmp_;
};

struct SignalCase {
  const char* name;
  int sig;
  int exit_code;
};

class CliStopSignal : public CliStop, public testing::WithParamInterface<SignalCase> {};

TEST_P(CliStopSignal, StopsTheTransferAndClosesTheLog) {
  const SignalCase c = GetParam();
  const StartedBinary child = StartBinary(Args(), tmp_, dir_);
  EXPECT_TRUE(peer_.WaitForRequests());
  ::kill(child.pid, c.sig);
  const RunResult r = WaitBinary(child);

  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.out, "");
  const std::string reason = std::string("Stopped by ") + c.name + ".";
  EXPECT_EQ(r.err, "ulvenor-check: " + reason + "\n");
  // The reason is the stop, not a time-out: the transfer ended when the signal came.
  EXPECT_EQ(Log(), (std::vector<std::string>{"Запуск приложения Ulvenor",
                                             "Start download xml " + (tmp_ / "Ulvenor.xml").string() + "...", reason,
                                             "Download xml finished", "Закрытие приложения"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStopSignal,
                         testing::Values(SignalCase{"SIGINT", SIGINT, 130}, SignalCase{"SIGTERM", SIGTERM, 143},
                                         SignalCase{"SIGHUP", SIGHUP, 129}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// The clean stop cannot finish here: its message goes to a pipe that is full and never read. Only the
// second signal can end the program, and its exit code says it did.
TEST_F(CliStop, SecondSignalEndsAProgramThatCannotStopCleanly) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, '.');
  while (::write(pipe_fds[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  while (::write(pipe_fds[1], filler.data(), 1) > 0) {
  }
  ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, 0), 0);  // the child's writes block

  const StartedBinary child = StartBinary(Args(), tmp_, dir_, pipe_fds[1]);
  EXPECT_TRUE(peer_.WaitForRequests());
  ::kill(child.pid, SIGINT);
  ::kill(child.pid, SIGTERM);
  const RunResult r = WaitBinary(child);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  EXPECT_EQ(r.exit_code, 143);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace cli_test
