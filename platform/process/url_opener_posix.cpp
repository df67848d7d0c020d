// The desktop's link opener, started with posix_spawn and an argument vector (never a shell), and
// reaped without waiting.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/process/detached_spawn_posix.h"
#include "platform/process/url_opener.h"

extern char** environ;

namespace platform {

namespace {

// An opener may wait for the browser it starts to end; a few of them may be left running, no more.
constexpr size_t kMaxRunning = 16;

std::mutex g_mu;
std::vector<pid_t> g_running;

// With g_mu held.
void ReapLocked() {
  std::erase_if(g_running, [](pid_t pid) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

}  // namespace

int ReapUrlOpeners() {
  std::lock_guard<std::mutex> lock(g_mu);
  ReapLocked();
  return static_cast<int>(g_running.size());
}

bool OpenUrl(const std::string& url, std::string* error, const std::string& program) {
  auto fail = [error](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  if (url.empty() || url[0] == '-') return fail("not a link that can be opened");
  std::lock_guard<std::mutex> lock(g_mu);
  ReapLocked();
  if (g_running.size() >= kMaxRunning) return fail("too many link openers are still running");
  // The opener never writes into the program's own standard output (a watcher's lines) or error,
  // and a terminal's Ctrl+C for the program leaves the browser alone.
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  const int r = SpawnDetached(program.c_str(), argv, environ, -1, false, true, &pid);
  if (r != 0) return fail("cannot start " + program + ": " + std::strerror(r));
  g_running.push_back(pid);
  return true;
}

UrlOpener DesktopUrlOpener() {
  return [](const std::string& url, std::string* error) { return OpenUrl(url, error); };
}

}  // namespace platform
