// A short program run with posix_spawn (through the detached spawn: no descriptor of ours, a
// session of its own) and waited for by polling its status, so that the wait has a deadline.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/process/detached_spawn_posix.h"
#include "platform/process/run_program.h"

extern char** environ;

namespace platform {

bool RunProgramWithin(const std::vector<std::string>& argv, std::chrono::milliseconds deadline, std::string* error) {
  if (argv.empty()) {
    *error = "no program";
    return false;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int r = SpawnDetached(args[0], args.data(), environ, -1, false, true, &pid);
  if (r != 0) {
    *error = "cannot start " + argv[0] + ": " + std::strerror(r);
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) {
      *error = argv[0] + ": " + std::strerror(errno);
      return false;
    }
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      *error = argv[0] + " did not end in time";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *error = WIFEXITED(status) ? argv[0] + " ended with status " + std::to_string(WEXITSTATUS(status))
                             : argv[0] + " ended by signal " + std::to_string(WTERMSIG(status));
  return false;
}

}  // namespace platform
