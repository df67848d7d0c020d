// The built ulvenor-check --watch with the desktop's disk service (udisks' stand-in on a bus of the
// test's own) and the catalogue on the loopback server: each volume is checked as it is mounted,
// once per plug, a volume without map files costs no download, a stop ends the watcher whatever it
// is doing, and one watcher runs per user. An update is told on the desktop too (the notification
// server's stand-in on a session bus of the test's own), and the catalogue is sent again only when
// it changed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/await.h"
#include "tests/support/loopback_server.h"
#include "tests/support/notification_peer.h"
#include "tests/support/udisks_peer.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The line of an update found on `root` for the sample catalogue's product 200.
std::string UpdateLine(const fs::path& root) {
  return root.string() + ": update: Европа; 7.1; http://maps.example/get/200; http://maps.example/info/200\n";
}

// Whether process `pid` holds a flock on `file`, as the kernel lists its locks.
bool HoldsFlock(int pid, const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" (major:minor in hex, then the inode)
    std::istringstream fields(line);
    std::string number, kind, mode, access, device;
    long holder = 0;
    if (!(fields >> number >> kind >> mode >> access >> holder >> device) || kind != "FLOCK") continue;
    if (holder == pid && device.substr(device.rfind(':') + 1) == std::to_string(st.st_ino)) return true;
  }
  return false;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line not yet complete
    lines.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

class Watch : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir();
    fs::create_directories(dir_ / "tmp");
    peer_ = std::make_unique<test_support::UdisksPeer>(dir_ / "bus");
    server_.Serve(test_support::kCataloguePath, kCatalogue);
    navigator_ = dir_ / "media/NAVI";
    WriteNavigator(navigator_, {{"Garmin/gmapsupp.img", {200}}});
    notices_ = std::make_unique<test_support::NotificationPeer>(
        dir_ / "session", test_support::NotificationPeer::Server::kRunning, "body actions");
    session_bus_ = notices_->address();
    // The desktop's link opener as a stand-in that notes what it was asked to open.
    fs::create_directories(dir_ / "bin");
    WriteFile(dir_ / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (dir_ / "opened").string() + "\"\n");
    fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all);
  }
  void TearDown() override {
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGKILL);
      WaitBinary(child_);
    }
  }

  StartedBinary Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--watch", "--url", server_.Url()};
    args.insert(args.end(), extra.begin(), extra.end());
    return StartBinary(args, dir_ / "tmp", dir_, -1, Env());
  }
  std::vector<std::string> Env() const {
    return {"LC_ALL=C.UTF-8", "DBUS_SYSTEM_BUS_ADDRESS=" + peer_->address(), "DBUS_SESSION_BUS_ADDRESS=" + session_bus_,
            "XDG_CACHE_HOME=" + (dir_ / "cache").string(), "PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin"};
  }
  // Waits for `count` complete lines on the watcher's standard output.
  std::vector<std::string> WaitForLines(size_t count) {
    std::vector<std::string> lines;
    test_support::Await([&] {
      lines = Lines(ReadFile(child_.out));
      return lines.size() >= count;
    });
    return lines;
  }
  // Plugs one more volume, without map files, and waits until the watcher has listed the drives
  // with it (its listing opens the volume's folder). The service told of every earlier change
  // first, so that listing shows them all: a volume gone or unmounted before is forgotten by then,
  // and one plugged before has been looked at.
  bool ListedSinceNow() {
    const std::string name = "sdz" + std::to_string(++marks_);
    const fs::path mark = dir_ / "media" / ("MARK" + std::to_string(marks_));
    fs::create_directories(mark);
    test_support::FolderOpenings opened(mark);
    peer_->Add({.name = name, .label = "MARK", .device = "/dev/" + name, .mount_points = {mark.string()}}, true);
    return opened.Wait();
  }
  // Waits until the watcher holds its lock: its stop requests are heard from then on.
  bool HoldsItsLock() const {
    return test_support::Await([this] { return HoldsFlock(child_.pid, dir_ / "cache/ulvenor-watch/lock"); });
  }
  RunResult Stop(int sig = SIGTERM) {
    ::kill(child_.pid, sig);
    const RunResult r = WaitBinary(child_);
    child_.pid = -1;
    return r;
  }
  test_support::StandInVolume Navi() const {
    return {.name = "sdb1", .label = "NAVI", .device = "/dev/sdb1", .mount_points = {navigator_.string()}};
  }

  fs::path dir_;
  std::unique_ptr<test_support::UdisksPeer> peer_;
  std::unique_ptr<test_support::NotificationPeer> notices_;
  std::string session_bus_;
  test_support::LoopbackServer server_;
  fs::path navigator_;
  StartedBinary child_;
  int marks_ = 0;
};

TEST_F(Watch, ChecksANavigatorOncePerPlug) {
  child_ = Start();
  peer_->Add(Navi(), true);
  EXPECT_EQ(WaitForLines(1), std::vector<std::string>({UpdateLine(navigator_)}));
  EXPECT_EQ(server_.RequestCount(), 1);  // nothing downloaded before it was plugged
  // Listed again while it stays (another volume plugged): that checks nothing again.
  ASSERT_TRUE(ListedSinceNow());
  EXPECT_EQ(server_.RequestCount(), 1);
  peer_->Remove("sdb1");
  ASSERT_TRUE(ListedSinceNow());
  peer_->Add(Navi(), true);
  EXPECT_EQ(WaitForLines(2), std::vector<std::string>({UpdateLine(navigator_), UpdateLine(navigator_)}));

  const RunResult r = Stop();
  EXPECT_EQ(r.exit_code, 143);
  EXPECT_EQ(r.err, "ulvenor-check: Stopped by SIGTERM.\n");
  // Once per plug over the whole run: two lines, two downloads.
  EXPECT_EQ(r.out, UpdateLine(navigator_) + UpdateLine(navigator_));
  EXPECT_EQ(server_.RequestCount(), 2);
  // Its own files only: the catalogue and the lock in its own folder, nothing of the wizard's.
  EXPECT_TRUE(fs::exists(dir_ / "cache/ulvenor-watch/catalogue.xml"));
  EXPECT_TRUE(fs::exists(dir_ / "cache/ulvenor-watch/lock"));
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// Two volumes plugged one after the other: the second plug checks the second only, not the first
// again; each is checked once while it stays.
TEST_F(Watch, ChecksEachOfTwoNavigatorsOncePerPlug) {
  const fs::path second = dir_ / "media/NAVI2";
  WriteNavigator(second, {{"Garmin/gmapsupp.img", {200}}});
  child_ = Start();
  peer_->Add(Navi(), true);
  ASSERT_EQ(WaitForLines(1), std::vector<std::string>({UpdateLine(navigator_)}));
  peer_->Add({.name = "sdc1", .label = "NAVI2", .device = "/dev/sdc1", .mount_points = {second.string()}}, true);
  ASSERT_EQ(WaitForLines(2).size(), 2u);
  ASSERT_TRUE(ListedSinceNow());
  EXPECT_EQ(Lines(ReadFile(child_.out)), std::vector<std::string>({UpdateLine(navigator_), UpdateLine(second)}));
  EXPECT_EQ(server_.RequestCount(), 2);
  EXPECT_EQ(Stop().exit_code, 143);
}

TEST_F(Watch, AVolumeWithoutMapFilesCostsNoDownload) {
  // Its folder sorts before the navigator's: listed together, the stick is looked at first.
  const fs::path stick = dir_ / "media/CARD";
  WriteNavigator(stick, {});
  fs::create_directories(stick / "Garmin");  // the folder alone is no map file
  child_ = Start({"--json"});
  peer_->Add({.name = "sdc1", .label = "STICK", .device = "/dev/sdc1", .mount_points = {stick.string()}}, true);
  peer_->Add(Navi(), true);
  const std::vector<std::string> lines = WaitForLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("{\"volume\":\"" + navigator_.string() + "\",\"label\":\"NAVI\",\"status\":\"update\",", 0),
            0u)
      << lines[0];
  EXPECT_NE(lines[0].find("\"region\":\"Европа\",\"version\":\"7.1\",\"url\":\"http://maps.example/get/200\""),
            std::string::npos);
  EXPECT_EQ(server_.RequestCount(), 1);  // the navigator's download alone
  const RunResult r = Stop(SIGINT);
  EXPECT_EQ(r.exit_code, 130);
  EXPECT_EQ(r.err, "ulvenor-check: Stopped by SIGINT.\n");
  EXPECT_EQ(Lines(r.out).size(), 1u);
}

TEST_F(Watch, AVolumeIsCheckedWhenMountedLater) {
  child_ = Start();
  test_support::StandInVolume navi = Navi();
  navi.mount_points.clear();
  peer_->Add(navi, true);
  ASSERT_TRUE(ListedSinceNow());
  EXPECT_EQ(server_.RequestCount(), 0);  // not mounted: not looked at, not mounted by the watcher
  peer_->SetMountPoints("sdb1", {navigator_.string()});
  EXPECT_EQ(WaitForLines(1), std::vector<std::string>({UpdateLine(navigator_)}));
  // Unmounted and mounted again: a new mount, checked again.
  peer_->SetMountPoints("sdb1", {});
  ASSERT_TRUE(ListedSinceNow());
  peer_->SetMountPoints("sdb1", {navigator_.string()});
  EXPECT_EQ(WaitForLines(2).size(), 2u);
  EXPECT_EQ(Stop(SIGHUP).exit_code, 129);
  EXPECT_EQ(peer_->MountCalls("sdb1"), 0u);  // never mounted by the watcher
}

// A catalogue that cannot be had is a line too, with its cause on standard error; a volume mounted
// when the watcher starts is checked at the start.
TEST_F(Watch, SaysWhatAFailedCheckSaysAndChecksWhatIsMountedAtTheStart) {
  peer_->Add(Navi());
  std::vector<std::string> args = {"--watch", "--url", server_.Url("/status/404")};
  child_ = StartBinary(args, dir_ / "tmp", dir_, -1, Env());
  EXPECT_EQ(WaitForLines(1), std::vector<std::string>({navigator_.string() + ": no-catalogue: " + kNoAccess + "\n"}));
  const RunResult r = Stop();
  EXPECT_EQ(r.err,
            "ulvenor-check: " + navigator_.string() + ": HTTP/1.1 404 Not Found\nulvenor-check: Stopped by SIGTERM.\n");
}

TEST_F(Watch, ASecondWatcherIsRefused) {
  child_ = Start();
  ASSERT_TRUE(HoldsItsLock());
  fs::create_directories(dir_ / "second");
  const RunResult second = RunBinary({"--watch", "--url", server_.Url()}, dir_ / "tmp", dir_ / "second", Env());
  EXPECT_EQ(second.exit_code, 75);
  EXPECT_EQ(second.err, "ulvenor-check: another watcher of this user runs already\n");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(Stop().exit_code, 143);  // the first watches on
}

// Output that goes nowhere ends the watcher as it ends the single check: 74, the reason on
// standard error.
TEST_F(Watch, EndsWhenItsOutputCannotBeWritten) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  child_ = StartBinary({"--watch", "--url", server_.Url()}, dir_ / "tmp", dir_, -1, Env(), full);
  ::close(full);
  peer_->Add(Navi(), true);
  const RunResult r = WaitBinary(child_);
  child_.pid = -1;
  EXPECT_EQ(r.exit_code, 74);
  EXPECT_EQ(r.err, "ulvenor-check: write error: No space left on device\n");
}

// A stop while the watcher waits for drives, and while its check downloads from a server that
// trickles for good: it ends at once, with no line of a check on standard output.
TEST_F(Watch, AStopEndsItWhileWaitingAndWhileDownloading) {
  for (const bool downloading : {false, true}) {
    SCOPED_TRACE(downloading ? "downloading" : "waiting");
    if (downloading) server_.ServeTrickle("/slow", {test_support::kOpenEndedHead, " "});
    child_ = StartBinary({"--watch", "--url", server_.Url(downloading ? "/slow" : test_support::kCataloguePath)},
                         dir_ / "tmp", dir_, -1, Env());
    if (downloading) {
      peer_->Add(Navi(), true);
      EXPECT_TRUE(server_.WaitForRequests(1));
    } else {
      ASSERT_TRUE(ListedSinceNow());  // it has listed the drives and waits for the next change
    }
    const auto stopped_at = std::chrono::steady_clock::now();
    const RunResult r = Stop();
    const auto took = std::chrono::steady_clock::now() - stopped_at;
    std::printf("stop to end (%s): %lld ms\n", downloading ? "download" : "waiting",
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
    EXPECT_EQ(r.exit_code, 143);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ulvenor-check: Stopped by SIGTERM.\n");
    if (downloading) peer_->Remove("sdb1");
  }
}

// An update offered: a notice with the product, its version and the two links as actions; the
// action chosen opens its link with the desktop's opener.
TEST_F(Watch, TellsTheDesktopOfAnUpdateAndOpensTheLinkChosen) {
  child_ = Start();
  peer_->Add(Navi(), true);
  ASSERT_EQ(WaitForLines(1).size(), 1u);
  std::vector<test_support::NotifyCall> calls;
  test_support::Await([&] {
    calls = notices_->NotifyCalls();
    return !calls.empty();
  });
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app_name, "Ulvenor");
  EXPECT_EQ(calls[0].summary, "Для продукта доступно обновление");
  EXPECT_NE(calls[0].body.find("Европа"), std::string::npos) << calls[0].body;
  EXPECT_NE(calls[0].body.find("7.1"), std::string::npos) << calls[0].body;
  // A click on the body opens the information page; the third action turns the watcher off.
  EXPECT_EQ(calls[0].actions, std::vector<std::string>({"default", "Подробнее", "info", "Подробнее", "download",
                                                        "Скачать", "off", "Больше не сообщать"}));
  EXPECT_EQ(calls[0].hints["desktop-entry"], "ru.ulvenor.ulvenor");

  std::string expected;
  for (const auto& [action, link] : {std::pair<std::string, std::string>{"download", "http://maps.example/get/200"},
                                     {"default", "http://maps.example/info/200"},
                                     {"info", "http://maps.example/info/200"}}) {
    notices_->EmitActionInvoked(1, action);
    expected += link + "\n";
    std::string opened;
    test_support::Await([&] {
      if (fs::exists(dir_ / "opened")) opened = ReadFile(dir_ / "opened");
      return opened.size() >= expected.size();  // the opener's line is whole
    });
    EXPECT_EQ(opened, expected) << action;
  }
  const RunResult r = Stop();
  EXPECT_EQ(r.err, "ulvenor-check: Stopped by SIGTERM.\n");
}

// A link with a line feed (which would hand the opener a second argument) is offered nowhere: the
// watcher's line leaves it out and the notice has no action for it, while the other link stays.
TEST_F(Watch, ALinkWithAControlCharacterIsNotOffered) {
  std::string catalogue = kCatalogue;
  const std::string url = "http://maps.example/get/200";
  catalogue.replace(catalogue.find(url), url.size(), "http://127.0.0.1/&#10;--new-window file:///etc/shadow");
  server_.Serve(test_support::kCataloguePath, catalogue);
  child_ = Start();
  peer_->Add(Navi(), true);
  EXPECT_EQ(WaitForLines(1), std::vector<std::string>(
                                 {navigator_.string() + ": update: Европа; 7.1; ; http://maps.example/info/200\n"}));
  std::vector<test_support::NotifyCall> calls;
  test_support::Await([&] {
    calls = notices_->NotifyCalls();
    return !calls.empty();
  });
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::string> keys;
  for (size_t i = 0; i + 1 < calls[0].actions.size(); i += 2) keys.push_back(calls[0].actions[i]);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "info"), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "download"), 0);
  EXPECT_EQ(calls[0].body.find("shadow"), std::string::npos) << calls[0].body;
  EXPECT_EQ(Stop().exit_code, 143);
}

// No notification server: said once on standard error, and the watcher goes on with its lines.
TEST_F(Watch, WithoutNotificationServerSaysSoOnceAndWatchesOn) {
  session_bus_ = "unix:path=" + (dir_ / "no-bus").string();
  child_ = Start();
  peer_->Add(Navi(), true);
  ASSERT_EQ(WaitForLines(1).size(), 1u);
  peer_->Remove("sdb1");
  ASSERT_TRUE(ListedSinceNow());
  peer_->Add(Navi(), true);
  EXPECT_EQ(WaitForLines(2).size(), 2u);
  const RunResult r = Stop();
  const std::string said = "ulvenor-check: no desktop notices: ";
  ASSERT_EQ(r.err.rfind(said, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find(said, 1), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "ulvenor-check: Stopped by SIGTERM.\n");
}

// The catalogue is asked for at each plug with the validators of the one kept; answered "not
// modified", the kept one is searched.
TEST_F(Watch, AsksForTheCatalogueOnlyWhenItChanged) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " + std::to_string(std::string(kCatalogue).size()) +
      "\r\nConnection: close\r\n\r\n";
  server_.ServeBytes("/etag", head + std::string(kCatalogue));
  child_ = StartBinary({"--watch", "--url", server_.Url("/etag")}, dir_ / "tmp", dir_, -1, Env());
  peer_->Add(Navi(), true);
  ASSERT_EQ(WaitForLines(1).size(), 1u);
  server_.ServeBytes("/etag", "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n");
  peer_->Remove("sdb1");
  ASSERT_TRUE(ListedSinceNow());
  peer_->Add(Navi(), true);
  EXPECT_EQ(WaitForLines(2), std::vector<std::string>({UpdateLine(navigator_), UpdateLine(navigator_)}));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].HeaderCount("If-None-Match"), 0);
  EXPECT_EQ(requests[1].Header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(Stop().exit_code, 143);
}

// A catalogue found malformed is not kept by its validators: the next plug asks for it without
// them, so that a server that answers "not modified" cannot leave the broken one in place.
TEST_F(Watch, ARejectedCatalogueIsAskedForAgainWithoutItsValidators) {
  const std::string broken = "<html><body>Service unavailable</body></html>\n";
  server_.ServeBytes("/etag",
                     "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nLast-Modified: Wed, 21 Oct 2015 07:28:00 GMT\r\n"
                     "Content-Length: " +
                         std::to_string(broken.size()) + "\r\nConnection: close\r\n\r\n" + broken);
  child_ = StartBinary({"--watch", "--url", server_.Url("/etag")}, dir_ / "tmp", dir_, -1, Env());
  peer_->Add(Navi(), true);
  const std::vector<std::string> first = WaitForLines(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].rfind(navigator_.string() + ": catalogue-error: ", 0), 0u) << first[0];
  peer_->Remove("sdb1");
  ASSERT_TRUE(ListedSinceNow());
  peer_->Add(Navi(), true);
  ASSERT_EQ(WaitForLines(2).size(), 2u);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].HeaderCount("If-None-Match"), 0);
  EXPECT_EQ(requests[1].HeaderCount("If-Modified-Since"), 0);
  EXPECT_EQ(Stop().exit_code, 143);
}

// A 304's validators replace those kept (here an ETag where there was none, and a later date), and
// validators go to the address that gave them only: a
// watcher started with another address asks it without them, and that server's 304 cannot serve
// the first server's catalogue.
TEST_F(Watch, KeepsThe304sValidatorsForTheirOwnAddress) {
  const std::string body = kCatalogue;
  const std::string first = "Wed, 21 Oct 2026 07:28:00 GMT";
  const std::string later = "Thu, 22 Oct 2026 08:00:00 GMT";
  server_.ServeBytes("/etag", "HTTP/1.1 200 OK\r\nLast-Modified: " + first + "\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  child_ = StartBinary({"--watch", "--url", server_.Url("/etag")}, dir_ / "tmp", dir_, -1, Env());
  peer_->Add(Navi(), true);
  ASSERT_EQ(WaitForLines(1).size(), 1u);
  server_.ServeBytes("/etag", "HTTP/1.1 304 Not Modified\r\nETag: \"v2\"\r\nLast-Modified: " + later +
                                  "\r\nConnection: close\r\n\r\n");
  for (size_t plug = 2; plug <= 3; ++plug) {
    peer_->Remove("sdb1");
    ASSERT_TRUE(ListedSinceNow());
    peer_->Add(Navi(), true);
    ASSERT_EQ(WaitForLines(plug).size(), plug);
  }
  EXPECT_EQ(Lines(ReadFile(child_.out)),
            std::vector<std::string>({UpdateLine(navigator_), UpdateLine(navigator_), UpdateLine(navigator_)}));
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].HeaderCount("If-None-Match"), 0);
  EXPECT_EQ(requests[1].Header("If-Modified-Since"), first);
  EXPECT_EQ(requests[2].Header("If-None-Match"), "\"v2\"");
  EXPECT_EQ(requests[2].Header("If-Modified-Since"), later);
  EXPECT_EQ(Stop().exit_code, 143);

  // Another address, with the same folder: asked without validators, its 304 keeps nothing.
  server_.ServeBytes("/other", "HTTP/1.1 304 Not Modified\r\nETag: \"v2\"\r\nConnection: close\r\n\r\n");
  child_ = StartBinary({"--watch", "--url", server_.Url("/other")}, dir_ / "tmp", dir_, -1, Env());
  const std::vector<std::string> lines = WaitForLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(navigator_.string() + ": no-catalogue: ", 0), 0u) << lines[0];
  requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].path, "/other");
  EXPECT_EQ(requests[3].HeaderCount("If-None-Match"), 0);
  EXPECT_EQ(requests[3].HeaderCount("If-Modified-Since"), 0);
  EXPECT_EQ(Stop().exit_code, 143);
}

// A volume unplugged and plugged again while another one's check waits for a slow catalogue is
// heard, and checked again once that check has ended: one line per plug.
TEST_F(Watch, AReplugDuringAnotherVolumesCheckIsCheckedAgain) {
  const fs::path second = dir_ / "media/NAVI2";
  WriteNavigator(second, {{"Garmin/gmapsupp.img", {200}}});
  // The second request is held until the test lets it go (also when the test fails on the way).
  struct Gate {
    std::mutex mu;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> requests = 0;
    void Open() {
      std::lock_guard<std::mutex> lock(mu);
      open = true;
      opened.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  server_.OnRequest([gate] {
    if (++gate->requests != 2) return;
    std::unique_lock<std::mutex> lock(gate->mu);
    gate->opened.wait(lock, [&] { return gate->open; });
  });
  std::unique_ptr<Gate, void (*)(Gate*)> opens_at_the_end(gate.get(), [](Gate* g) { g->Open(); });
  child_ = Start();
  peer_->Add(Navi(), true);
  ASSERT_EQ(WaitForLines(1), std::vector<std::string>({UpdateLine(navigator_)}));
  peer_->Add({.name = "sdc1", .label = "NAVI2", .device = "/dev/sdc1", .mount_points = {second.string()}}, true);
  ASSERT_TRUE(server_.WaitForRequests(2));  // the second navigator's check waits for the catalogue
  peer_->Remove("sdb1");
  ASSERT_TRUE(ListedSinceNow());
  peer_->Add(Navi(), true);
  ASSERT_TRUE(ListedSinceNow());  // heard while the check runs
  EXPECT_EQ(Lines(ReadFile(child_.out)).size(), 1u);
  gate->Open();
  EXPECT_EQ(WaitForLines(3),
            std::vector<std::string>({UpdateLine(navigator_), UpdateLine(second), UpdateLine(navigator_)}));
  EXPECT_EQ(server_.RequestCount(), 3);
  EXPECT_EQ(Stop().exit_code, 143);
}

// The disk service followed whole: a file system that comes to a block device it had shown without
// one (a card put into a reader), and a navigator plugged while the service was away, which a
// restarted service finds without announcing it.
TEST_F(Watch, ChecksAFileSystemAddedLaterAndWhatARestartedServiceFinds) {
  child_ = Start();
  peer_->Add({.name = "sdb", .label = "", .device = "/dev/sdb", .usage = "", .filesystem = false}, true);
  ASSERT_TRUE(ListedSinceNow());
  peer_->AddMedium("sdb", "NAVI", {navigator_.string()});
  EXPECT_EQ(WaitForLines(1), std::vector<std::string>({UpdateLine(navigator_)}));
  const fs::path second = dir_ / "media/NAVI2";
  WriteNavigator(second, {{"Garmin/gmapsupp.img", {200}}});
  peer_->StopService();
  peer_->StartService({{.name = "sdc1", .label = "NAVI2", .device = "/dev/sdc1", .mount_points = {second.string()}}});
  EXPECT_EQ(WaitForLines(2), std::vector<std::string>({UpdateLine(navigator_), UpdateLine(second)}));
  EXPECT_EQ(Stop().exit_code, 143);
}

// One notice per volume: a navigator plugged again replaces its own earlier notice, never another
// volume's.
TEST_F(Watch, OneNoticePerVolumeInPlaceOfItsEarlierOne) {
  const fs::path second = dir_ / "media/NAVI2";
  WriteNavigator(second, {{"Garmin/gmapsupp.img", {200}}});
  child_ = Start();
  std::vector<test_support::NotifyCall> calls;
  auto notified = [&](size_t count) {
    return test_support::Await([&] {
      calls = notices_->NotifyCalls();
      return calls.size() >= count;
    });
  };
  peer_->Add(Navi(), true);
  ASSERT_TRUE(notified(1));  // the server gave it id 1
  peer_->Add({.name = "sdc1", .label = "NAVI2", .device = "/dev/sdc1", .mount_points = {second.string()}}, true);
  ASSERT_TRUE(notified(2));  // id 2
  peer_->Remove("sdb1");
  ASSERT_TRUE(ListedSinceNow());
  peer_->Add(Navi(), true);
  ASSERT_TRUE(notified(3));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].replaces_id, 0u);
  EXPECT_EQ(calls[1].replaces_id, 0u);
  EXPECT_EQ(calls[2].replaces_id, 1u);
  // Closed by the user, it is replaced no more: the next plug shows a new one.
  notices_->EmitClosed(1, 2);
  peer_->Remove("sdb1");
  ASSERT_TRUE(ListedSinceNow());
  peer_->Add(Navi(), true);
  ASSERT_TRUE(notified(4));
  EXPECT_EQ(calls[3].replaces_id, 0u);
  EXPECT_EQ(Stop().exit_code, 143);
}

// "Больше не сообщать" masks the watcher's unit for this user, so that no later session starts it,
// and ends this watcher cleanly.
TEST_F(Watch, TheThirdActionTurnsItOffForThisUser) {
  WriteFile(dir_ / "bin/systemctl", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + (dir_ / "systemctl").string() + "\"\n");
  fs::permissions(dir_ / "bin/systemctl", fs::perms::owner_all);
  child_ = Start();
  peer_->Add(Navi(), true);
  ASSERT_TRUE(test_support::Await([&] { return !notices_->NotifyCalls().empty(); }));
  notices_->EmitActionInvoked(7, "off");  // another program's notice: nothing
  notices_->EmitActionInvoked(1, "off");
  const RunResult r = WaitBinary(child_);
  child_.pid = -1;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFile(dir_ / "systemctl"), "--user mask ulvenor-watch.service\n");
  EXPECT_EQ(r.err,
            "ulvenor-check: turned off for this user (systemctl --user unmask ulvenor-watch.service turns it on "
            "again)\n");
  EXPECT_EQ(r.out, UpdateLine(navigator_));
}

// A notification server that froze or went away is said once, not once per notice, and the lines
// go on meanwhile; once it shows a notice again, a later failure is said again.
TEST_F(Watch, AFrozenOrVanishedNotificationServerIsSaidOnce) {
  for (const bool frozen : {true, false}) {
    SCOPED_TRACE(frozen ? "frozen" : "vanished");
    const fs::path second = dir_ / "media/NAVI2";
    WriteNavigator(second, {{"Garmin/gmapsupp.img", {200}}});
    notices_->StartServer("body actions");
    child_ = Start();
    peer_->Add(Navi(), true);
    ASSERT_TRUE(test_support::Await([&] { return notices_->NotifyCalls().size() == 1; }));
    frozen ? notices_->Freeze() : notices_->StopServer();
    peer_->Add({.name = "sdc1", .label = "NAVI2", .device = "/dev/sdc1", .mount_points = {second.string()}}, true);
    ASSERT_EQ(WaitForLines(2).size(), 2u);
    peer_->Remove("sdb1");
    ASSERT_TRUE(ListedSinceNow());
    peer_->Add(Navi(), true);
    ASSERT_EQ(WaitForLines(3).size(), 3u);
    const std::string said = "ulvenor-check: the update notice could not be shown: ";
    ASSERT_TRUE(test_support::Await([&] { return ReadFile(child_.err).find(said) != std::string::npos; }));
    // Back: the notice of the next plug is shown, after those that failed were tried.
    frozen ? notices_->Thaw() : notices_->StartServer("body actions");
    const size_t before = frozen ? 3 : 0;
    peer_->Remove("sdc1");
    ASSERT_TRUE(ListedSinceNow());
    peer_->Add({.name = "sdc1", .label = "NAVI2", .device = "/dev/sdc1", .mount_points = {second.string()}}, true);
    ASSERT_TRUE(test_support::Await([&] { return notices_->NotifyCalls().size() >= before + 1; }));
    const RunResult r = Stop();
    EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << r.err;
    EXPECT_EQ(r.err.rfind("ulvenor-check: Stopped by SIGTERM.\n"), r.err.size() - 35) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 4u);
    peer_->Remove("sdb1");
    peer_->Remove("sdc1");
  }
}

// Under the service manager standard error is the journal's stream: each line starts with its
// priority, without the program's name, which the journal adds itself. A stream that JOURNAL_STREAM
// does not name (standard error redirected) keeps the name.
TEST_F(Watch, JournalLinesCarryTheirPriority) {
  for (const bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "journal" : "elsewhere");
    const fs::path err = dir_ / "journal.txt";
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    WriteFile(dir_ / "other.txt", "");
    struct stat st;
    ASSERT_EQ(::stat((journal ? err : dir_ / "other.txt").c_str(), &st), 0);
    std::vector<std::string> env = Env();
    env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    const std::vector<std::string> args = {"--watch", "--url", server_.Url()};
    child_ = StartBinary(args, dir_ / "tmp", dir_, fd, env);
    ASSERT_TRUE(HoldsItsLock());
    fs::create_directories(dir_ / "second");
    EXPECT_EQ(WaitBinary(StartBinary(args, dir_ / "tmp", dir_ / "second", fd, env)).exit_code, 75);
    EXPECT_EQ(Stop().exit_code, 143);
    ::close(fd);
    EXPECT_EQ(ReadFile(err), journal ? "<5>another watcher of this user runs already\n<6>Stopped by SIGTERM.\n"
                                     : "ulvenor-check: another watcher of this user runs already\n"
                                       "ulvenor-check: Stopped by SIGTERM.\n");
  }
}

}  // namespace
}  // namespace cli_test
