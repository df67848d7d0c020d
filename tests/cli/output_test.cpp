// The headless check's output ends badly: a full device, a reader that went away, a reader that
// never reads. The run log is complete whatever happens to the output, and a write error is said on
// standard error and in the exit code.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/await.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

// A pipe whose write end blocks: filled to the last byte and never read.
struct FullPipe {
  FullPipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '.');
    while (::write(fds[1], filler.data(), filler.size()) > 0) {
    }
    while (::write(fds[1], filler.data(), 1) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);
  }
  ~FullPipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

class CliOutput : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir();
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
    WriteFile(dir_ / "updatelist.xml", kCatalogue);
    WriteNavigator(dir_ / "navi", {{"Garmin/gmapsupp.img", {100, 200}}});
  }
  std::vector<std::string> CheckArgs() const {
    return {"--all", "--root", (dir_ / "navi").string(), "--catalogue", (dir_ / "updatelist.xml").string()};
  }
  RunResult RunWithStdout(const std::vector<std::string>& args, int stdout_fd) {
    return WaitBinary(StartBinary(args, tmp_, dir_, -1, {"LC_ALL=C.UTF-8"}, stdout_fd));
  }

  fs::path dir_;
  fs::path tmp_;
};

struct WriteErrorCase {
  const char* name;
  std::vector<std::string> args;  // empty: the whole check
  bool closed_pipe;               // else /dev/full
};

class CliWriteError : public CliOutput, public testing::WithParamInterface<WriteErrorCase> {};

TEST_P(CliWriteError, IsSaidAndEndsWithItsOwnExitCode) {
  const WriteErrorCase c = GetParam();
  const bool check = c.args.empty();
  int fd = -1;
  int pipe_fds[2] = {-1, -1};
  if (c.closed_pipe) {
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    ::close(pipe_fds[0]);  // the reader went away, as `head` does
    fd = pipe_fds[1];
  } else {
    fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  const RunResult r = RunWithStdout(check ? CheckArgs() : c.args, fd);
  ::close(fd);

  EXPECT_EQ(r.exit_code, 74);
  const std::string reason = c.closed_pipe ? "Broken pipe" : "No space left on device";
  EXPECT_EQ(r.err, "ulvenor-check: write error: " + reason + "\n");
  if (check) {
    const std::vector<std::string> log = LogMessages(tmp_);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Закрытие приложения");
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, CliWriteError,
                         testing::Values(WriteErrorCase{"CheckToFullDevice", {}, false},
                                         WriteErrorCase{"CheckToGoneReader", {}, true},
                                         WriteErrorCase{"HelpToFullDevice", {"--help"}, false},
                                         WriteErrorCase{"VersionToFullDevice", {"--version"}, false},
                                         WriteErrorCase{"HelpToGoneReader", {"--help"}, true}),
                         [](const testing::TestParamInfo<WriteErrorCase>& info) { return info.param.name; });

// Whether a thread of process `pid` is in a write(2) to its standard output, as the kernel shows
// the call a thread is in ("<number> <first argument> ...").
bool WritesToStandardOutput(int pid) {
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::istringstream call(ReadFile(task.path() / "syscall"));
    std::string number, fd;
    if (call >> number >> fd && number == std::to_string(SYS_write) && fd == "0x1") return true;
  }
  return false;
}

// The result is written after the log is closed; one SIGTERM ends a check whose reader never reads.
TEST_F(CliOutput, OneSignalEndsACheckBlockedOnItsOutput) {
  FullPipe pipe;
  ASSERT_GE(pipe.fds[1], 0);
  const StartedBinary child = StartBinary(CheckArgs(), tmp_, dir_, -1, {"LC_ALL=C.UTF-8"}, pipe.fds[1]);
  // The log's closing line is written before the output; then the check blocks in its write.
  EXPECT_TRUE(test_support::Await([&] {
    const std::vector<std::string> log = LogMessages(tmp_);
    return !log.empty() && log.back() == "Закрытие приложения" && WritesToStandardOutput(child.pid);
  }));
  ::kill(child.pid, SIGTERM);
  const RunResult r = WaitBinary(child);

  EXPECT_EQ(r.exit_code, 143);
  EXPECT_EQ(LogMessages(tmp_).back(), "Закрытие приложения");
}

// The check run under an address-space limit of `megabytes`: its exit code (127: the loader could
// not map the program's libraries, nothing ran) and standard error.
struct LimitedRun {
  int code = -1;
  std::string err;
};
LimitedRun RunLimited(const std::vector<std::string>& args, const fs::path& dir, const fs::path& tmp,
                      rlim_t megabytes) {
  const fs::path out = dir / "limited.out";
  const fs::path err = dir / "limited.err";
  // Everything the child needs is made before the fork: it may not allocate.
  std::vector<std::string> texts = {ULVENOR_CHECK_BINARY};
  for (const std::string& arg : args) texts.push_back(arg);
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::string tmpdir = "TMPDIR=" + tmp.string();
  std::string locale = "LC_ALL=C.UTF-8";
  char* envp[] = {tmpdir.data(), locale.data(), nullptr};
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const rlimit limit{megabytes << 20, megabytes << 20};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setrlimit(RLIMIT_AS, &limit);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  ::close(out_fd);
  ::close(err_fd);
  LimitedRun run;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return run;
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  run.err = ReadFile(err);
  return run;
}

// Under an address-space limit the check answers, or says that it cannot and exits 70: never an
// abort, never an empty standard error.
TEST_F(CliOutput, AnswersOrSaysWhyUnderAMemoryLimit) {
  if (std::getenv("ASAN_OPTIONS")) GTEST_SKIP() << "a sanitizer's shadow memory needs terabytes of address space";
  for (const rlim_t megabytes : {60, 100}) {
    SCOPED_TRACE(megabytes);
    const LimitedRun run = RunLimited(CheckArgs(), dir_, tmp_, megabytes);
    if (run.code == 127) continue;
    if (run.code == 70) {
      EXPECT_NE(run.err, "");
    } else {
      EXPECT_EQ(run.code, 0);  // the navigator holds a catalogued product
    }
  }
}

// A catalogue of megabytes under limits from too little to enough: wherever memory runs out while
// it is loaded, that is an internal error (exit 70, said on standard error), never a damaged file
// (exit 2).
TEST_F(CliOutput, OutOfMemoryWhileLoadingIsNoDamagedFile) {
  if (std::getenv("ASAN_OPTIONS")) GTEST_SKIP() << "a sanitizer's shadow memory needs terabytes of address space";
  std::string big = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updatelist isotime=\"2024-05-06T07:08:09\">\n";
  for (int i = 0; big.size() < 3300000; ++i) {
    const std::string n = std::to_string(i);
    big += "  <product id=\"" + std::to_string(i % 60000) + "\"><region>Region " + n +
           "</region><version>1</version><url>http://u/" + n + "</url><infourl>http://i/" + n +
           "</infourl></product>\n";
  }
  big += "</updatelist>\n";
  WriteFile(dir_ / "big.xml", big);
  const std::vector<std::string> args = {"--root", (dir_ / "navi").string(), "--catalogue",
                                         (dir_ / "big.xml").string()};
  int loader_ran_out = 0;
  for (rlim_t megabytes = 60; megabytes <= 120; megabytes += 2) {
    SCOPED_TRACE(megabytes);
    const LimitedRun run = RunLimited(args, dir_, tmp_, megabytes);
    if (run.code == 127) continue;
    EXPECT_NE(run.code, 2) << run.err;
    if (run.code == 70) {
      EXPECT_NE(run.err, "");
    }
    if (run.err == "ulvenor-check: out of memory while loading the catalogue\n") ++loader_ran_out;
    if (run.code == 70 || run.code == 127) continue;
    EXPECT_EQ(run.code, 0) << run.err;  // enough: the navigator holds two of its products
  }
  std::printf("limits under which the loader ran out of memory: %d\n", loader_ran_out);
}

}  // namespace
}  // namespace cli_test
