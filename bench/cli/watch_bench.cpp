// Figures for the watcher (ulvenor-check --watch) over thousands of plug events, with the disk
// service's stand-in on a bus of its own and the catalogue on the loopback server: two navigators
// are plugged and unplugged in turn, each plug checked (download, load, search). Printed: the
// watcher's resident memory and open descriptors as the events go by (flat for a watcher that
// lives for days), the time from a plug to its line on standard output and to its desktop notice
// (the notification server's stand-in on a session bus of its own).
//
// Run: build/bench/cli/watch_bench [plug events, default 2000]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_server.h"
#include "tests/support/notification_peer.h"
#include "tests/support/udisks_peer.h"
#include "tools/mapfile_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kCatalogue[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updatelist isotime=\"2024-05-06T07:08:09\">\n"
    "  <product id=\"200\"><region>R</region><version>7.1</version><url>http://maps.example/get/200</url>"
    "<infourl>http://maps.example/info/200</infourl></product>\n</updatelist>\n";

void WriteNavigator(const fs::path& root) {
  fs::create_directories(root / "Garmin");
  mapfile_writer::WriteFile(
      root / "Garmin/gmapsupp.img",
      mapfile_writer::Build(mapfile_writer::TypicalImg({{'F', mapfile_writer::ProductData(200)}})));
}

long StatusKiB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
  }
  return -1;
}

long OpenDescriptors(pid_t pid) {
  long count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Reads the watcher's standard output until one more whole line has come; false after 30 s.
bool NextLine(int fd, std::string& pending) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (pending.find('\n') == std::string::npos) {
    if (Clock::now() > deadline) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
  }
  pending.erase(0, pending.find('\n') + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 2000;
  const fs::path dir = fs::path(ULVENOR_BENCH_SCRATCH) / "watch-scratch";
  fs::remove_all(dir);
  fs::create_directories(dir / "tmp");
  const fs::path navis[2] = {dir / "media/A", dir / "media/B"};
  for (const fs::path& navi : navis) WriteNavigator(navi);
  test_support::UdisksPeer peer(dir / "bus");
  test_support::LoopbackServer server(kCatalogue);
  test_support::NotificationPeer notices(dir / "session", test_support::NotificationPeer::Server::kRunning,
                                         "body actions");

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return 1;
  std::vector<std::string> args = {ULVENOR_CHECK_BINARY, "--watch", "--url", server.Url()};
  std::vector<std::string> env = {
      "LC_ALL=C.UTF-8", "TMPDIR=" + (dir / "tmp").string(), "XDG_CACHE_HOME=" + (dir / "cache").string(),
      "DBUS_SYSTEM_BUS_ADDRESS=" + peer.address(), "DBUS_SESSION_BUS_ADDRESS=" + notices.address()};
  std::vector<char*> argv_c, envp_c;
  for (std::string& s : args) argv_c.push_back(s.data());
  for (std::string& s : env) envp_c.push_back(s.data());
  argv_c.push_back(nullptr);
  envp_c.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv_c[0], &actions, nullptr, argv_c.data(), envp_c.data()) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  std::string pending;
  std::vector<double> plug_ms;
  std::vector<double> notice_ms;  // the first plugs only: the server's call log grows with each
  std::printf("%8s %10s %12s\n", "events", "RSS KiB", "descriptors");
  bool ok = true;
  for (int i = 0; i < events && ok; ++i) {
    const int which = i % 2;
    const std::string name = which == 0 ? "sda1" : "sdb1";
    const auto plugged = Clock::now();
    peer.Add({.name = name, .label = "NAVI", .device = "/dev/" + name, .mount_points = {navis[which].string()}}, true);
    ok = NextLine(out[0], pending);
    plug_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - plugged).count());
    if (ok && i < 50) {
      while (notices.NotifyCalls().size() < static_cast<size_t>(i + 1) &&
             Clock::now() - plugged < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      notice_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - plugged).count());
    }
    peer.Remove(name);
    // A few plugs first: the lazily made pieces (helpers, the HTTP client) are in place by then.
    if (i == 10 || (i + 1) % (events / 8 > 0 ? events / 8 : 1) == 0) {
      std::printf("%8d %10ld %12ld\n", i + 1, StatusKiB(pid, "VmRSS:"), OpenDescriptors(pid));
      std::fflush(stdout);
    }
  }
  if (!ok) std::printf("the watcher gave no line within 30 s\n");
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::sort(plug_ms.begin(), plug_ms.end());
  if (!plug_ms.empty()) {
    std::printf("plug to result: median %.1f ms, 95th percentile %.1f ms, worst %.1f ms over %zu plugs\n",
                plug_ms[plug_ms.size() / 2], plug_ms[plug_ms.size() * 95 / 100], plug_ms.back(), plug_ms.size());
  }
  std::sort(notice_ms.begin(), notice_ms.end());
  if (!notice_ms.empty()) {
    std::printf("plug to notice: median %.1f ms, worst %.1f ms over the first %zu plugs (%zu notices in all)\n",
                notice_ms[notice_ms.size() / 2], notice_ms.back(), notice_ms.size(), notices.NotifyCalls().size());
  }
  std::printf("server requests: %d; exit status %d\n", server.RequestCount(),
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return ok ? 0 : 1;
}
