// Figures of the update notice on the desktop's notification server (python3-dbusmock on a
// session bus of the bench's own): how long connecting and one notice take, how fast "no server"
// and "no session bus" are known, and whether memory and descriptors stay flat over thousands of
// notices, each answered by an action and closed, on one connection.
#include <dirent.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/notice.h"
#include "tests/support/notification_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A steady_clock duration in fractional milliseconds.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long OpenDescriptors() {
  long count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  // Counts the entries in /proc/self/fd, minus the three that are not the process's own open
  // files.
  return count - 3;  // ".", ".." and the listing's own
}

long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmRSS is the current resident set in kB; -1 means the line was not found.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Builds an entry whose text and links vary with i, so each notice differs from the last.
updatelist::TUpdateRec Entry(int i) {
  return {7, "Россия & СНГ " + std::to_string(i), "2025." + std::to_string(i),
          "http://127.0.0.1/d/" + std::to_string(i), "https://127.0.0.1/i/" + std::to_string(i)};
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::path(ULVENOR_BENCH_SCRATCH) / "notice_bench.scratch";
  // Clears the buses and sockets left by an earlier run.
  std::filesystem::remove_all(dir);
  {
    // Connects with no notification server on the bus, and times how long kNoServer takes to be
    // reported.
    test_support::NotificationPeer absent(dir / "absent", test_support::NotificationPeer::Server::kAbsent);
    platform::Notifier notifier;
    const auto start = Clock::now();
    const platform::NotifierState state = notifier.Connect();
    std::printf("no notification server: %s in %.1f ms\n",
                state == platform::NotifierState::kNoServer ? "kNoServer" : "unexpected", Ms(Clock::now() - start));
  }
  {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    // The session bus address points at a path where no bus listens, so Connect is expected to
    // report kNoBus.
    platform::Notifier notifier;
    const auto start = Clock::now();
    const platform::NotifierState state = notifier.Connect();
    std::printf("no session bus: %s in %.1f ms\n", state == platform::NotifierState::kNoBus ? "kNoBus" : "unexpected",
                Ms(Clock::now() - start));
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // A running server that advertises these capabilities; the connection to it is shared by all the
  // rounds below.
  test_support::NotificationPeer peer(dir / "bus", test_support::NotificationPeer::Server::kRunning,
                                      "body body-markup actions");
  platform::Notifier notifier;
  auto start = Clock::now();
  if (notifier.Connect() != platform::NotifierState::kReady) {
    std::printf("the notification server stand-in did not answer\n");
    return 1;
  }
  std::printf("connect (handshake, subscriptions, capabilities): %.1f ms\n", Ms(Clock::now() - start));

  constexpr int kRounds = 2000;
  core::NoticeLinks links;
  std::vector<double> notify_ms;
  int opened = 0;
  // Counts the links opened, and reports success for each of them.
  const platform::UrlOpener count = [&opened](const std::string&, std::string*) { return ++opened > 0; };
  long fds_early = 0;
  long rss_early = 0;
  for (int i = 0; i < kRounds; ++i) {
    const core::UpdateNotice n = core::ComposeUpdateNotice(Entry(i), core::NoticeServerOf(notifier));
    // Only Notify is timed; composing the notice is left out.
    start = Clock::now();
    const uint32_t id = notifier.Notify(n.notice);
    notify_ms.push_back(Ms(Clock::now() - start));
    // An id of 0 is treated as a failed notice and ends the run.
    if (id == 0) {
      std::printf("notice %d failed\n", i);
      return 1;
    }
    // The links are kept under the notice's id, so that Handle can find them when an event for
    // that id arrives.
    links.Remember(id, n.links);
    // Each round sends the "download" action and then a close with reason 2, which are the two
    // events the loop below waits for.
    peer.EmitActionInvoked(id, "download");
    peer.EmitClosed(id, 2);
    // As a watcher's loop does: take what has arrived, then wait on the descriptor for more.
    for (int taken = 0;;) {
      for (const platform::NoticeEvent& event : notifier.TakeEvents()) {
        links.Handle(event, count, nullptr);
        ++taken;
      }
      if (taken >= 2) break;
      pollfd p{notifier.event_fd(), POLLIN, 0};
      ::poll(&p, 1, 1000);
    }
    // The baseline is taken after 100 notices, so the later figures can be compared with it.
    if (i == 99) {
      fds_early = OpenDescriptors();
      rss_early = RssKiB();
    }
  }
  std::sort(notify_ms.begin(), notify_ms.end());
  // With 2,000 sorted samples, the median is index 1,000 and p99 is index 1,980.
  std::printf("%d notices, each answered by an action and closed: Notify median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              kRounds, notify_ms[notify_ms.size() / 2], notify_ms[notify_ms.size() * 99 / 100], notify_ms.back());
  std::printf("links opened %d, links kept %zu\n", opened, links.size());
  std::printf("descriptors after 100: %ld, after %d: %ld\n", fds_early, kRounds, OpenDescriptors());
  std::printf("RSS after 100: %ld KiB, after %d: %ld KiB\n", rss_early, kRounds, RssKiB());
  return 0;
}
