/*
 * Starts child processes with posix_spawn and an explicit environment, with standard error sent to
 * a log file. StartBusDaemon builds on this: the daemon prints its address on a pipe, and the
 * first line read there is the address returned.
 */
#include "tests/support/spawn_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

int SpawnProcess(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdout_fd,
                 const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  // The log is opened in the child with truncation, so each start begins a fresh log.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a path. argv and envp point into the
  // caller's strings, which outlive the call.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

std::string StartBusDaemon(const std::filesystem::path& config, const std::vector<std::string>& env,
                           const std::filesystem::path& log, int* pid) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of the child. The dup2 onto fd 1 makes a copy without the flag,
  // so only standard output carries the write end.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  *pid = SpawnProcess({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
                      env, pipe_fds[1], log);
  ::close(pipe_fds[1]);
  // The parent's write end is closed first, so the read reaches end of file if the daemon exits
  // without printing. The newline is not kept.
  std::string line;
  char c;
  while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(pipe_fds[0]);
  // An empty line means the daemon printed no address. It is ended and reaped so no process
  // outlives the throw.
  if (line.empty()) {
    ::kill(*pid, SIGTERM);
    ::waitpid(*pid, nullptr, 0);
    *pid = -1;
    throw std::runtime_error("dbus-daemon gave no address");
  }
  return line;
}

}  // namespace test_support
