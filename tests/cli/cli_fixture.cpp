/*
 * Runs the built ulvenor-check as a child process and lays out the files it reads. StartBinary
 * spawns it with posix_spawn: standard input comes from /dev/null, and standard output and error
 * go either into files in io_dir or onto descriptors the caller gives. Its environment is built
 * from scratch. WaitBinary reaps the child and only afterwards reads those files, and RunBinary is
 * the two calls in a row. WriteNavigator builds map files through mapfile_writer, while
 * LogMessages and ReadsToEnd inspect the run log and a pipe the child holds.
 */
#include "tests/cli/cli_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tools/mapfile_writer.h"

namespace cli_test {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, which is how LogMessages answers empty
  // when there is no log.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteNavigator(const fs::path& root, const MapFiles& maps) {
  fs::create_directories(root);
  for (const auto& [name, ids] : maps) {
    std::vector<mapfile_writer::Record> records;
    // Each id becomes one record of kind 'F' carrying mapfile_writer::ProductData(id).
    for (uint16_t id : ids) records.push_back({'F', mapfile_writer::ProductData(id)});
    mapfile_writer::WriteFile(root / name, mapfile_writer::Build(mapfile_writer::TypicalImg(records)));
  }
}

StartedBinary StartBinary(const std::vector<std::string>& args, const fs::path& tmpdir, const fs::path& io_dir,
                          int stderr_fd, const std::vector<std::string>& locale, int stdout_fd) {
  std::vector<std::string> arg_texts = {ULVENOR_CHECK_BINARY};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = {"TMPDIR=" + tmpdir.string()};
  env_texts.insert(env_texts.end(), locale.begin(), locale.end());
  // A sanitizer build's settings (the suppressions of the system's own leaks) reach the program too.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env_texts.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> argv;
  std::vector<char*> envp;
  // argv and envp point into arg_texts and env_texts, so those vectors must not change or die
  // before posix_spawn returns.
  for (std::string& s : arg_texts) argv.push_back(s.data());
  for (std::string& s : env_texts) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  StartedBinary started;
  started.out = io_dir / "stdout.txt";
  started.err = io_dir / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, started.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (stderr_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = -1;
  // Because envp is passed, the child gets exactly these variables and nothing else from this
  // process's environment.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // On failure pid stays -1, so WaitBinary returns exit_code -1 and empty output without waiting.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return started;
  }
  started.pid = pid;
  return started;
}

RunResult WaitBinary(const StartedBinary& started) {
  RunResult result;
  if (started.pid < 0) return result;
  int status = 0;
  waitpid(started.pid, &status, 0);
  // A child ended by a signal has no exit status and reports -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(started.out);
  result.err = ReadFile(started.err);
  return result;
}

RunResult RunBinary(const std::vector<std::string>& args, const fs::path& tmpdir, const fs::path& io_dir,
                    const std::vector<std::string>& locale) {
  return WaitBinary(StartBinary(args, tmpdir, io_dir, -1, locale));
}

bool ReadsToEnd(int fd, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  for (;;) {
    // The time left is recomputed on each pass, so repeated poll timeouts or interrupts still stop
    // at the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    // What is read is discarded; 0 means every writer has closed the pipe, and a read error other
    // than EINTR is also taken as the end.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return true;
  }
}

std::vector<std::string> LogMessages(const fs::path& tmpdir) {
  const std::string text = ReadFile(tmpdir / "Ulvenor.log");
  std::vector<std::string> messages;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // For example "22:08:51 XML loaded." keeps "XML loaded."; a line with no space is kept whole.
    const size_t space = line.find(' ');  // after the time of day
    messages.push_back(space == std::string::npos ? line : line.substr(space + 1));
    // Steps over the CR LF; after a last line with no CR LF this passes the size and ends the
    // loop.
    at = end + 2;
  }
  return messages;
}

}  // namespace cli_test
