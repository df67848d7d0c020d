// FileSource::Abandonable against the machine's files (the helper must answer as a direct call
// does), against helpers that misbehave (silent, lying about sizes, gone, killed) and how a helper
// ends with its source. The FUSE drives that never answer are abandonable_drive_test.cpp's.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_wire.h"
#include "platform/files/files.h"
#include "tests/support/await.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

platform::AbandonableOptions Helper(const fs::path& program = ULVENOR_FILES_HELPER, int deadline_ms = 5000,
                                    std::vector<std::string>* log = nullptr) {
  platform::AbandonableOptions options;
  options.helper = program;
  options.deadline = std::chrono::milliseconds(deadline_ms);
  if (log != nullptr) options.log = [log](const std::string& line) { log->push_back(line); };
  return options;
}

// A helper of the test's own: a shell script that does `script` on its socket (descriptor 0).
fs::path ScriptHelper(const fs::path& dir, const std::string& script) {
  const fs::path program = dir / "helper";
  test_support::WriteBytes(program, "#!/bin/sh\n" + script + "\n");
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

// Everything a caller can learn of `path` through `files`, as one text.
std::string Answers(platform::FileSource& files, const fs::path& path) {
  std::string text = std::string("exists=") + (files.EntryExists(path) ? "1" : "0");
  std::vector<std::string> names;
  if (files.ListFolder(path, &names)) {
    std::sort(names.begin(), names.end());
    text += " names=";
    for (const std::string& name : names) text += name + ",";
  }
  int error_number = 0;
  std::unique_ptr<platform::ReadableFile> file = files.Open(path, &error_number);
  if (!file) return text + " open-error=" + std::to_string(error_number);
  platform::FileFacts facts;
  if (!file->Stat(&facts, &error_number)) return text + " stat-error=" + std::to_string(error_number);
  text += " regular=" + std::to_string(facts.regular) + " folder=" + std::to_string(facts.folder) +
          " size=" + std::to_string(facts.size) + " bytes=";
  // Reads of odd sizes at odd places, past the end too.
  for (uint64_t offset : {0ull, 3ull, 65530ull, 200000ull, 1ull << 40}) {
    char buffer[70000];
    const int64_t got = file->ReadAt(offset, buffer, sizeof buffer, &error_number);
    if (got < 0) {
      text += 'E';
      text += std::to_string(error_number);
    } else {
      text.append(buffer, static_cast<size_t>(got));
    }
    text += "|";
  }
  return text;
}

TEST(Abandonable, AnswersAsTheMachineDoes) {
  const fs::path dir = test_support::ScratchDir();
  std::string big(150000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  test_support::WriteBytes(dir / "big.img", big);
  test_support::WriteBytes(dir / "empty", "");
  fs::create_directory(dir / "Garmin");
  test_support::WriteBytes(dir / "Garmin" / "GMAPSUPP.IMG", "abc");
  fs::create_symlink(dir / "gone", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::none);
  std::unique_ptr<platform::FileSource> remote = platform::FileSource::Abandonable(Helper());
  for (const char* name : {"big.img", "empty", "Garmin", "Garmin/GMAPSUPP.IMG", "dangling", "fifo", "missing", "locked",
                           "big.img/below", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Answers(*remote, dir / name), Answers(platform::FileSource::System(), dir / name));
  }
  std::string bytes;
  int error_number = 0;
  ASSERT_TRUE(platform::ReadSmallFile(*remote, dir / "big.img", big.size(), &bytes, &error_number));
  EXPECT_EQ(bytes, big);
}

// A listing of many names comes whole, in the file system's order.
TEST(Abandonable, ListsLargeFolders) {
  const fs::path dir = test_support::ScratchDir();
  for (int i = 0; i < 3000; ++i) test_support::WriteBytes(dir / (std::string(200, 'n') + std::to_string(i)), "");
  std::vector<std::string> direct;
  std::vector<std::string> remote;
  ASSERT_TRUE(platform::FileSource::System().ListFolder(dir, &direct));
  ASSERT_TRUE(platform::FileSource::Abandonable(Helper())->ListFolder(dir, &remote));
  EXPECT_EQ(remote, direct);
}

// A file opened through one helper and read after that helper was given up fails, rather than
// reading another helper's file of the same handle.
TEST(Abandonable, FilesOfAHelperGivenUpFail) {
  const fs::path dir = test_support::ScratchDir();
  test_support::WriteBytes(dir / "a", "first");
  std::atomic<bool> stop = false;
  platform::AbandonableOptions options = Helper();
  options.stopped = [&] { return stop.load(); };
  std::unique_ptr<platform::FileSource> files = platform::FileSource::Abandonable(options);
  int error_number = 0;
  std::unique_ptr<platform::ReadableFile> file = files->Open(dir / "a", &error_number);
  ASSERT_TRUE(file);
  stop = true;
  std::vector<std::string> names;
  EXPECT_FALSE(files->ListFolder(dir, &names));  // given up: the helper is killed
  stop = false;
  EXPECT_TRUE(files->ListFolder(dir, &names));  // a fresh helper
  char buffer[8];
  EXPECT_EQ(file->ReadAt(0, buffer, sizeof buffer, &error_number), -1);
  EXPECT_EQ(error_number, EIO);
  // The fresh helper's first file has the handle the old one had: closing the old file leaves it open.
  test_support::WriteBytes(dir / "b", "second");
  std::unique_ptr<platform::ReadableFile> fresh = files->Open(dir / "b", &error_number);
  ASSERT_TRUE(fresh);
  file.reset();
  ASSERT_EQ(fresh->ReadAt(0, buffer, sizeof buffer, &error_number), 6);
  EXPECT_EQ(std::string(buffer, 6), "second");
}

// The real helper with `requests` (whole messages) sent on its socket, which the test then closes
// for writing: its exit status, and *answers the bodies of its answers until it ended.
int RunHelperOn(const std::string& requests, std::vector<std::string>* answers) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(sockets[1], 0);
    ::execl(ULVENOR_FILES_HELPER, ULVENOR_FILES_HELPER, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(sockets[1]);
  // The requests are small: the socket's buffer holds them whole, whatever the helper does.
  const bool sent = ::write(sockets[0], requests.data(), requests.size()) == static_cast<ssize_t>(requests.size());
  ::shutdown(sockets[0], SHUT_WR);
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = ::read(sockets[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(got));
  ::close(sockets[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !sent) return -1;
  answers->clear();
  size_t at = 0;
  while (at + 4 <= out.size()) {
    const uint32_t length = platform::wire::Length(reinterpret_cast<const unsigned char*>(out.data() + at));
    answers->push_back(out.substr(at + 4, length));
    at += 4 + length;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string OpenRequest(const fs::path& path) {
  return platform::wire::Writer().U8(static_cast<uint8_t>(platform::wire::Op::kOpen)).Bytes(path.string()).Finish();
}

// The helper holds at most 64 files open at once: the 65th open is refused as the system refuses
// too many, and a close makes room again.
TEST(FileHelper, HoldsAtMost64OpenFiles) {
  const fs::path dir = test_support::ScratchDir();
  test_support::WriteBytes(dir / "file", "x");
  std::string requests;
  for (int i = 0; i < 65; ++i) requests += OpenRequest(dir / "file");
  requests += platform::wire::Writer().U8(static_cast<uint8_t>(platform::wire::Op::kClose)).U32(3).Finish();
  requests += OpenRequest(dir / "file");
  std::vector<std::string> answers;
  EXPECT_EQ(RunHelperOn(requests, &answers), 0);
  ASSERT_EQ(answers.size(), 66u);
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    platform::wire::OpenAnswer got;
    ASSERT_TRUE(platform::wire::DecodeOpenAnswer(answers[i], &got));
    if (i < 64) {
      EXPECT_EQ(got.error, 0);
      EXPECT_EQ(got.handle, i + 1);
    } else if (i == 64) {
      EXPECT_EQ(got.error, EMFILE);
    } else {
      EXPECT_EQ(got.error, 0);
      EXPECT_EQ(got.handle, 65u);
    }
  }
}

// A request longer than any request can be ends the helper at once, before its body is waited for.
TEST(FileHelper, EndsAtARequestBeyondItsBound) {
  std::vector<std::string> answers;
  const uint32_t length = platform::wire::kMaxRequest + 1;
  std::string header(4, '\0');
  for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  EXPECT_EQ(RunHelperOn(header, &answers), 1);
  EXPECT_TRUE(answers.empty());
  // A request at the bound is waited for: its body never comes, and the helper ends as the program
  // went away.
  std::string at_bound(4, '\0');
  for (int i = 0; i < 4; ++i) at_bound[i] = static_cast<char>((platform::wire::kMaxRequest >> (8 * i)) & 0xff);
  EXPECT_EQ(RunHelperOn(at_bound, &answers), 0);
}

// Helpers of the test's own (shell scripts) that misbehave: the caller gets an error, by the deadline
// or at once, and the next call gets a fresh helper. A helper that died or answered as no helper
// would is logged as such (a drive that is merely slow is not): its failure is not the drive's.
struct BadHelperCase {
  const char* name;
  const char* script;  // what the helper does on its socket (descriptor 0)
  int error_number;    // of ReadAt after an Open, or of the Open
  const char* log;     // the source's one log line; "": none
};

class BadHelper : public testing::TestWithParam<BadHelperCase> {};

TEST_P(BadHelper, CallFailsInTime) {
  const BadHelperCase c = GetParam();
  const fs::path dir = test_support::ScratchDir(c.name);
  test_support::WriteBytes(dir / "file", "12345678");
  // Long enough for a helper that does answer to start and answer on a busy machine.
  constexpr int kDeadlineMs = 2000;
  std::vector<std::string> log;
  std::unique_ptr<platform::FileSource> files =
      platform::FileSource::Abandonable(Helper(ScriptHelper(dir, c.script), kDeadlineMs, &log));
  const Clock::time_point start = Clock::now();
  int error_number = 0;
  std::unique_ptr<platform::ReadableFile> file = files->Open(dir / "file", &error_number);
  if (file) {
    char buffer[4];
    EXPECT_EQ(file->ReadAt(0, buffer, sizeof buffer, &error_number), -1);
  }
  EXPECT_EQ(error_number, c.error_number);
  // An open and a read, each by its deadline at the latest.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2 * kDeadlineMs) + std::chrono::seconds(5));
  file.reset();
  files.reset();
  EXPECT_EQ(log, *c.log != '\0' ? std::vector<std::string>{c.log} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, BadHelper,
    testing::Values(BadHelperCase{"Silent", "exec sleep 1000", ETIMEDOUT, ""},
                    BadHelperCase{"Gone", "exit 0", EIO, "The file helper ended with status 0"},
                    // Killed while it holds the request: by the system, by an abort.
                    BadHelperCase{"Killed", "dd of=/dev/null bs=1 count=1 2>/dev/null; kill -KILL $$", EIO,
                                  "The file helper ended with signal 9"},
                    BadHelperCase{"Aborted", "ulimit -c 0; dd of=/dev/null bs=1 count=1 2>/dev/null; kill -ABRT $$",
                                  EIO, "The file helper ended with signal 6"},
                    // Its socket closed, but it goes on: killed after a moment.
                    BadHelperCase{"HungUp", "exec sleep 1000 0<&-", EIO,
                                  "The file helper closed its socket without ending; killed"},
                    // A length beyond any answer to an open.
                    BadHelperCase{"Oversized", "printf '\\377\\377\\377\\177' >&0; exec sleep 1000", EIO,
                                  "The file helper sent a malformed answer"},
                    // A good open, then a read that answers 8 bytes where 4 were asked.
                    BadHelperCase{"ReadBeyondAsked",
                                  "printf '\\010\\000\\000\\000\\000\\000\\000\\000\\001\\000\\000\\000' >&0; "
                                  "printf '\\020\\000\\000\\000\\000\\000\\000\\000\\010\\000\\000\\000AAAAAAAA' >&0; "
                                  "exec sleep 1000",
                                  EIO, "The file helper sent a malformed answer"}),
    [](const testing::TestParamInfo<BadHelperCase>& info) { return info.param.name; });

// Answers no helper would give, each a whole well-framed message: the call fails and the helper is
// not trusted further.
struct MalformedAnswerCase {
  const char* name;
  const char* call;                     // "open", "stat" (after a good open) or "list"
  std::function<std::string()> answer;  // the message that answers the call
};

void PrintTo(const MalformedAnswerCase& c, std::ostream* os) { *os << c.name; }

std::string ListOf(const std::vector<std::string>& names) {
  platform::wire::Writer out;
  out.I32(0).U8(0).U32(static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) out.Bytes(name);
  return out.Finish();
}

std::string StatOf(uint8_t regular, uint8_t folder) {
  return platform::wire::Writer().I32(0).U8(regular).U8(folder).I64(1).Finish();
}

class MalformedAnswer : public testing::TestWithParam<MalformedAnswerCase> {};

TEST_P(MalformedAnswer, IsRefused) {
  const MalformedAnswerCase& c = GetParam();
  const fs::path dir = test_support::ScratchDir(c.name);
  std::string answers = c.answer();
  if (std::string(c.call) == "stat") answers = platform::wire::Writer().I32(0).U32(1).Finish() + answers;
  test_support::WriteBytes(dir / "answers", answers);
  std::vector<std::string> log;
  std::unique_ptr<platform::FileSource> files = platform::FileSource::Abandonable(
      Helper(ScriptHelper(dir, "cat '" + (dir / "answers").string() + "' >&0; exec sleep 1000"), 5000, &log));
  int error_number = 0;
  if (std::string(c.call) == "list") {
    std::vector<std::string> names;
    EXPECT_FALSE(files->ListFolder(dir, &names));
    EXPECT_TRUE(names.empty());
  } else {
    std::unique_ptr<platform::ReadableFile> file = files->Open(dir / "file", &error_number);
    if (std::string(c.call) == "stat") {
      ASSERT_TRUE(file);
      platform::FileFacts facts;
      EXPECT_FALSE(file->Stat(&facts, &error_number));
    } else {
      EXPECT_FALSE(file);
    }
    EXPECT_EQ(error_number, EIO);
  }
  files.reset();
  EXPECT_EQ(log, std::vector<std::string>{"The file helper sent a malformed answer"});
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, MalformedAnswer,
    testing::Values(MalformedAnswerCase{"EmptyName", "list",
                                        [] {
                                          return ListOf({"a", ""});
                                        }},
                    MalformedAnswerCase{"Dot", "list", [] { return ListOf({"."}); }},
                    MalformedAnswerCase{"DotDot", "list",
                                        [] {
                                          return ListOf({"a", ".."});
                                        }},
                    MalformedAnswerCase{"Slash", "list", [] { return ListOf({"a/b"}); }},
                    MalformedAnswerCase{"FailedButCut", "list",
                                        [] { return platform::wire::Writer().I32(EIO).U8(1).U32(0).Finish(); }},
                    MalformedAnswerCase{"Nul", "list", [] { return ListOf({std::string("a\0b", 3)}); }},
                    MalformedAnswerCase{"RegularNotABool", "stat", [] { return StatOf(2, 0); }},
                    MalformedAnswerCase{"FolderNotABool", "stat", [] { return StatOf(0, 2); }},
                    MalformedAnswerCase{"OpenedAsHandleZero", "open",
                                        [] { return platform::wire::Writer().I32(0).U32(0).Finish(); }},
                    MalformedAnswerCase{"FailedWithAHandle", "open",
                                        [] { return platform::wire::Writer().I32(ENOENT).U32(7).Finish(); }}),
    [](const testing::TestParamInfo<MalformedAnswerCase>& info) { return info.param.name; });

// When its source ends, an idle helper ends by itself (its socket closes) and is reaped; one that
// ends badly is logged, and one that does not end is killed after a moment, never waited for long.
struct HelperEndCase {
  const char* name;
  const char* script;  // the helper; "": the real one
  const char* log;     // the source's one log line; "": none
};

class HelperEnd : public testing::TestWithParam<HelperEndCase> {};

TEST_P(HelperEnd, AtTheSourcesEnd) {
  const HelperEndCase c = GetParam();
  const fs::path dir = test_support::ScratchDir(c.name);
  std::vector<std::string> log;
  std::unique_ptr<platform::FileSource> files = platform::FileSource::Abandonable(
      Helper(*c.script != '\0' ? ScriptHelper(dir, c.script) : fs::path(ULVENOR_FILES_HELPER), 5000, &log));
  EXPECT_TRUE(files->EntryExists(dir));
  const Clock::time_point start = Clock::now();
  files.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(log, *c.log != '\0' ? std::vector<std::string>{c.log} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, HelperEnd,
    testing::Values(HelperEndCase{"Real", "", ""},
                    // The real helper, with what it ends with told apart: 3 once it ended well.
                    HelperEndCase{"RealWatched", "\"" ULVENOR_FILES_HELPER "\" && exit 3",
                                  "The file helper ended with status 3"},
                    // Answers "it exists" at once, then never reads again.
                    HelperEndCase{"Deaf", "printf '\\005\\000\\000\\000\\001\\000\\000\\000\\000' >&0; exec sleep 1000",
                                  "The file helper did not end when its socket closed; killed"}),
    [](const testing::TestParamInfo<HelperEndCase>& info) { return info.param.name; });

TEST(Abandonable, MissingHelperIsAnError) {
  int error_number = 0;
  EXPECT_FALSE(platform::FileSource::Abandonable(Helper("/nonexistent/ulvenor-files"))->Open("/", &error_number));
  EXPECT_EQ(error_number, ENOENT);
}

// A stop gives up a call at once, whatever its deadline.
TEST(Abandonable, StopGivesUpTheCall) {
  const fs::path dir = test_support::ScratchDir();
  std::atomic<bool> stop = false;
  // A helper that never answers, and says when it has started.
  const fs::path program = ScriptHelper(dir, ": > \"" + (dir / "started").string() + "\"\nexec sleep 1000");
  platform::AbandonableOptions options = Helper(program, 60000);
  options.stopped = [&] { return stop.load(); };
  Clock::time_point stopped_at;
  std::thread stopper([&] {
    EXPECT_TRUE(test_support::Await([&] { return fs::exists(dir / "started"); }));
    stopped_at = Clock::now();
    stop = true;
  });
  std::vector<std::string> names;
  EXPECT_FALSE(platform::FileSource::Abandonable(options)->ListFolder(dir, &names));
  const Clock::time_point ended_at = Clock::now();
  stopper.join();
  EXPECT_LT(ended_at - stopped_at, std::chrono::seconds(5));
}

}  // namespace
