// The desktop's own proxy settings, read through libproxy as on a desktop: GNOME's GSettings (its
// keyfile back end in a scratch folder) and KDE's kioslaverc, with tinyproxy as the proxy.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/download.h"
#include "platform/net/proxy.h"
#include "records.h"
#include "scratch_dir.h"
#include "tests/support/env_guard.h"
#include "tests/support/loopback_server.h"
#include "tests/support/tinyproxy.h"

namespace catalogue_test {
namespace {

constexpr char kUrl[] = "http://127.0.0.2:8080/mapupdater/updatelist.xml";
// The lookup's time in these tests: libproxy starts its settings reader and its JavaScript engine
// first, which on a busy machine can take longer than the program's own 5 s. Only a lookup that
// hangs reaches this; the program's deadline has tests of its own below.
constexpr int kLookupMs = 60000;

enum class Desktop { kGnome, kKde };

// libproxy is started once and kept for the program's life, and with it the helper through which it
// follows GNOME's settings: that helper reads the settings in the home of the moment it started, and
// hears of their changes a moment after they are written. So every test of one program keeps the
// desktop's settings in one home, emptied once, and waits until libproxy answers by what it wrote.
const std::filesystem::path& DesktopHome() {
  // Named after the program's first test, so that programs run side by side keep theirs apart.
  static const std::filesystem::path home = ScratchDir("home");
  return home;
}

class DesktopProxy : public testing::Test {
 protected:
  void SetUp() override {
    env_.ClearProxies();
    env_.ClearDesktop();
    dir_ = ScratchDir();
    env_.Set("HOME", DesktopHome().string());
    env_.Set("XDG_CONFIG_HOME", (DesktopHome() / "config").string());
  }

  // Asks for the route of `url` (each lookup bounded by `limit_ms`) until `heard` takes it, at most
  // 30 s: the settings just written have reached libproxy.
  static bool AwaitSettings(const std::string& url, int limit_ms,
                            const std::function<bool(const platform::SystemProxy&)>& heard) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (heard(platform::QuerySystemProxy(url, limit_ms))) return true;
    }
    return false;
  }
  static bool ThroughProxyAt(const platform::SystemProxy& q, int port) {
    return q.route == platform::SystemProxy::Route::kProxy && q.host == "127.0.0.1" && q.port == port;
  }
  static bool Unanswered(const platform::SystemProxy& q) { return q.note.find("gave no answer") != std::string::npos; }

  // Writes the desktop's settings and makes the session that desktop's.
  void UseSettings(Desktop desktop, const std::string& settings) {
    if (desktop == Desktop::kGnome) {
      std::filesystem::create_directories(DesktopHome() / "config/glib-2.0/settings");
      // Replaced whole, as GLib writes it: a reader never meets it half written.
      const std::filesystem::path keyfile = DesktopHome() / "config/glib-2.0/settings/keyfile";
      WriteBytes(keyfile.string() + ".new", settings);
      std::filesystem::rename(keyfile.string() + ".new", keyfile);
      env_.Set("GSETTINGS_BACKEND", "keyfile");
      env_.Set("XDG_CURRENT_DESKTOP", "GNOME");
      env_.Set("DESKTOP_SESSION", "gnome");
    } else {
      std::filesystem::create_directories(DesktopHome() / "config");
      WriteBytes(DesktopHome() / "config/kioslaverc", settings);
      env_.Set("XDG_CURRENT_DESKTOP", "KDE");
      env_.Set("KDE_FULL_SESSION", "true");
    }
  }

  test_support::EnvGuard env_;
  std::filesystem::path dir_;
};

std::string GnomeManual(const std::string& port, const std::string& ignore_hosts = "['localhost']") {
  return "[system/proxy]\nmode='manual'\nignore-hosts=" + ignore_hosts +
         "\n\n[system/proxy/http]\nhost='127.0.0.1'\nport=" + port + "\n";
}

std::string KdeManual(const std::string& port, const std::string& no_proxy_for = "localhost") {
  return "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 " + port + "\nNoProxyFor=" + no_proxy_for + "\n";
}

struct SettingsCase {
  const char* name;
  Desktop desktop;
  std::string settings;
  const char* http_proxy;  // nullptr: unset
  platform::SystemProxy::Route route;
  const char* host;
  int port;
  const char* note;  // the start of the log's note
};

constexpr auto kDirect = platform::SystemProxy::Route::kDirect;
constexpr auto kProxy = platform::SystemProxy::Route::kProxy;

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

std::vector<SettingsCase> SettingsCases() {
  return {
      {"gnome_manual", Desktop::kGnome, GnomeManual("3128"), nullptr, kProxy, "127.0.0.1", 3128, ""},
      // GNOME's own default bypass list holds 127.0.0.0/8.
      {"gnome_default_bypass", Desktop::kGnome,
       "[system/proxy]\nmode='manual'\n\n[system/proxy/http]\nhost='h'\nport=1\n", nullptr, kDirect, "", 0, ""},
      {"gnome_bypass_names_the_host", Desktop::kGnome, GnomeManual("3128", "['127.0.0.2']"), nullptr, kDirect, "", 0,
       ""},
      {"gnome_mode_none", Desktop::kGnome, "[system/proxy]\nmode='none'\n\n[system/proxy/http]\nhost='h'\nport=1\n",
       nullptr, kDirect, "", 0, ""},
      {"gnome_credentials_dropped", Desktop::kGnome,
       GnomeManual("3128") + "use-authentication=true\nauthentication-user='me'\nauthentication-password='secret'\n",
       nullptr, kProxy, "127.0.0.1", 3128, ""},
      {"gnome_socks_only", Desktop::kGnome,
       "[system/proxy]\nmode='manual'\nignore-hosts=['localhost']\n\n[system/proxy/"
       "socks]\nhost='127.0.0.1'\nport=1080\n",
       nullptr, kDirect, "", 0, "Proxy socks://127.0.0.1:1080 is not an HTTP proxy"},
      {"environment_comes_first", Desktop::kGnome, GnomeManual("3128"), "http://127.0.0.1:8888",
       platform::SystemProxy::Route::kEnvironment, "", 0, ""},
      {"kde_manual", Desktop::kKde, KdeManual("3128"), nullptr, kProxy, "127.0.0.1", 3128, ""},
      {"kde_bypass_names_the_host", Desktop::kKde, KdeManual("3128", "localhost,127.0.0.2"), nullptr, kDirect, "", 0,
       ""},
  };
}

class SettingsTable : public DesktopProxy, public testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTable, QuerySystemProxy) {
  const SettingsCase& c = GetParam();
  UseSettings(c.desktop, c.settings);
  if (c.http_proxy != nullptr) env_.Set("http_proxy", c.http_proxy);
  const platform::SystemProxy q = platform::QuerySystemProxy(kUrl, kLookupMs);
  EXPECT_EQ(q.route, c.route);
  EXPECT_EQ(q.host, c.host);
  EXPECT_EQ(q.port, c.port);
  EXPECT_EQ(q.note.rfind(c.note, 0), 0u) << q.note;
  EXPECT_EQ(q.note.find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Desktop, SettingsTable, testing::ValuesIn(SettingsCases()),
                         [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// A PAC file on loopback, run by libproxy's PAC plugin: its answer, parsed once into the route.
// libproxy is kept for the program's life, so each case needs a process of its own (as ctest runs
// them); a process that dropped it would crash at the end of a thread.
struct PacCase {
  const char* name;
  const char* answer;  // what FindProxyForURL returns
  platform::SystemProxy::Route route;
  const char* host;
  int port;
  const char* note;
};

void PrintTo(const PacCase& c, std::ostream* os) { *os << c.name; }

class PacTable : public DesktopProxy, public testing::WithParamInterface<PacCase> {};

TEST_P(PacTable, QuerySystemProxy) {
  const PacCase& c = GetParam();
  test_support::LoopbackServer pac_server;
  pac_server.Serve("/proxy.pac", std::string("function FindProxyForURL(url, host) { return \"") + c.answer + "\"; }\n");
  UseSettings(Desktop::kGnome, "[system/proxy]\nmode='auto'\nautoconfig-url='" + pac_server.Url("/proxy.pac") +
                                   "'\nignore-hosts=['localhost']\n");
  // Twice: the second answer comes from the same libproxy, kept since the first.
  for (int i = 0; i < 2; ++i) {
    const platform::SystemProxy q = platform::QuerySystemProxy(kUrl, kLookupMs);
    EXPECT_EQ(q.route, c.route);
    EXPECT_EQ(q.host, c.host);
    EXPECT_EQ(q.port, c.port);
    EXPECT_EQ(q.note.rfind(c.note, 0), 0u) << q.note;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, PacTable,
    testing::Values(PacCase{"proxy", "PROXY 127.0.0.1:3128", kProxy, "127.0.0.1", 3128, ""},
                    // A proxy without a port is on the HTTP port.
                    PacCase{"proxy_without_port", "PROXY 127.0.0.1", kProxy, "127.0.0.1", 80, ""},
                    PacCase{"direct_first", "DIRECT; PROXY 127.0.0.1:3128", kDirect, "", 0, ""},
                    PacCase{"proxy_then_direct", "PROXY 127.0.0.1:3128; DIRECT", kProxy, "127.0.0.1", 3128, ""},
                    PacCase{"socks", "SOCKS 127.0.0.1:1080", kDirect, "", 0,
                            "Proxy socks://127.0.0.1:1080 is not an HTTP proxy"},
                    PacCase{"socks_then_proxy", "SOCKS 127.0.0.1:1080; PROXY 127.0.0.1:3128", kProxy, "127.0.0.1", 3128,
                            "Proxy socks://127.0.0.1:1080 is not an HTTP proxy"}),
    [](const testing::TestParamInfo<PacCase>& info) { return info.param.name; });

TEST_F(DesktopProxy, DownloadGoesThroughTheProxyOfAPacFile) {
  test_support::Tinyproxy proxy(dir_);
  test_support::LoopbackServer server;
  server.Serve("/proxy.pac", "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" +
                                 std::to_string(proxy.port()) + "\"; }\n");
  UseSettings(Desktop::kGnome, "[system/proxy]\nmode='auto'\nautoconfig-url='" + server.Url("/proxy.pac") +
                                   "'\nignore-hosts=['localhost']\n");
  ASSERT_TRUE(AwaitSettings(server.Url("/ok"), 20000, [&](const auto& q) { return ThroughProxyAt(q, proxy.port()); }));
  updatelist::DownloadTimeouts timeouts;
  timeouts.proxy_ms = kLookupMs;
  LogLines log;
  const std::filesystem::path path = dir_ / "Ulvenor.xml";

  EXPECT_TRUE(updatelist::DownloadUpdateList(path, server.Url("/ok"), log.fn(), timeouts));

  EXPECT_EQ(ReadBytes(path), test_support::kCatalogueBody);
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().Header("Via").find("tinyproxy"), std::string::npos);
  EXPECT_EQ(log.lines.size(), 2u);
}

TEST_F(DesktopProxy, DownloadGoesThroughTheProxyOfGnomesSettings) {
  test_support::Tinyproxy proxy(dir_);
  test_support::LoopbackServer server;
  UseSettings(Desktop::kGnome,
              GnomeManual(std::to_string(proxy.port())) +
                  "use-authentication=true\nauthentication-user='me'\nauthentication-password='secret'\n");
  ASSERT_TRUE(AwaitSettings(server.Url("/ok"), 20000, [&](const auto& q) { return ThroughProxyAt(q, proxy.port()); }));
  updatelist::DownloadTimeouts timeouts;
  timeouts.proxy_ms = kLookupMs;
  LogLines log;
  const std::filesystem::path path = dir_ / "Ulvenor.xml";

  EXPECT_TRUE(updatelist::DownloadUpdateList(path, server.Url("/ok"), log.fn(), timeouts));

  EXPECT_EQ(ReadBytes(path), test_support::kCatalogueBody);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].Header("Via").find("tinyproxy"), std::string::npos);
  EXPECT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(proxy.Log().find("secret"), std::string::npos);
}

// HTTP_PROXY names no proxy to libcurl for http://, so it is no environment's proxy either: the
// desktop's settings are asked, and their proxy carries the request.
TEST_F(DesktopProxy, HttpProxyInCapitalsLeavesTheDesktopToAnswer) {
  test_support::Tinyproxy proxy(dir_);
  test_support::LoopbackServer server;
  server.Serve("/capitals.pac", "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" +
                                    std::to_string(proxy.port()) + "\"; }\n");
  UseSettings(Desktop::kGnome, "[system/proxy]\nmode='auto'\nautoconfig-url='" + server.Url("/capitals.pac") +
                                   "'\nignore-hosts=['localhost']\n");
  env_.Set("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(test_support::FreePort()));
  EXPECT_FALSE(platform::EnvironmentNamesProxy());
  ASSERT_TRUE(AwaitSettings(server.Url("/ok"), 20000, [&](const auto& q) { return ThroughProxyAt(q, proxy.port()); }));
  updatelist::DownloadTimeouts timeouts;
  timeouts.proxy_ms = kLookupMs;
  LogLines log;
  const std::filesystem::path path = dir_ / "Ulvenor.xml";

  EXPECT_TRUE(updatelist::DownloadUpdateList(path, server.Url("/ok"), log.fn(), timeouts));

  EXPECT_EQ(ReadBytes(path), test_support::kCatalogueBody);
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().Header("Via").find("tinyproxy"), std::string::npos);
  EXPECT_EQ(log.lines.size(), 2u);
}

// A PAC file's answer is a list: a proxy that takes no connection is passed over for the next
// answer, and the log says which failed and which served.
TEST_F(DesktopProxy, PacAnswersAreTriedInTheirOrder) {
  test_support::Tinyproxy proxy(dir_);
  test_support::LoopbackServer server;
  const std::string tiny = "127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    std::string down;  // a proxy that is not there: the first answer
    std::string rest;
    std::string served;  // the log's line for the answer that served
    bool via_proxy;
  };
  const std::string down1 = "127.0.0.1:" + std::to_string(test_support::FreePort());
  const std::string down2 = "127.0.0.1:" + std::to_string(test_support::FreePort());
  const std::vector<Case> cases = {
      {down1, "; PROXY " + tiny + "; DIRECT",
       "The desktop's answer 2 of 3, proxy http://" + tiny + ", served the request.", true},
      {down2, "; DIRECT", "The desktop's answer 2 of 2, direct, served the request.", false},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.down + c.rest);
    const std::string pac = "/list" + std::to_string(k) + ".pac";
    server.Serve(pac, "function FindProxyForURL(url, host) { return \"PROXY " + c.down + c.rest + "\"; }\n");
    UseSettings(Desktop::kGnome,
                "[system/proxy]\nmode='auto'\nautoconfig-url='" + server.Url(pac) + "'\nignore-hosts=['localhost']\n");
    const int down_port = std::stoi(c.down.substr(c.down.find(':') + 1));
    ASSERT_TRUE(AwaitSettings(server.Url("/ok"), 20000, [&](const auto& q) { return ThroughProxyAt(q, down_port); }));
    updatelist::DownloadTimeouts timeouts;
    timeouts.proxy_ms = kLookupMs;
    LogLines log;
    const std::filesystem::path path = dir_ / "Ulvenor.xml";
    const size_t before = server.Requests().size();

    EXPECT_TRUE(updatelist::DownloadUpdateList(path, server.Url("/ok"), log.fn(), timeouts));

    EXPECT_EQ(ReadBytes(path), test_support::kCatalogueBody);
    const auto requests = server.Requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests.back().path, "/ok");
    EXPECT_EQ(requests.back().Header("Via").find("tinyproxy") != std::string::npos, c.via_proxy);
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[1].rfind("The desktop's answer 1 of ", 0), 0u) << log.lines[1];
    EXPECT_NE(log.lines[1].find("proxy http://" + c.down + ", failed: "), std::string::npos) << log.lines[1];
    EXPECT_EQ(log.lines[2], c.served);
    EXPECT_EQ(log.lines[3], "Download xml finished");
  }
}

// A PAC file on a server that never answers holds libproxy: the download goes out without a proxy
// once the lookup's time is up, and the log says why.
TEST_F(DesktopProxy, SettingsThatDoNotAnswerInTimeMeanNoProxy) {
  test_support::LoopbackServer pac_server;
  pac_server.ServeSilence("/proxy.pac");
  test_support::LoopbackServer server;
  UseSettings(Desktop::kGnome, "[system/proxy]\nmode='auto'\nautoconfig-url='" + pac_server.Url("/proxy.pac") +
                                   "'\nignore-hosts=['localhost']\n");
  // Settings of a previous test answer within the 5 s; these never do.
  ASSERT_TRUE(AwaitSettings(server.Url("/ok"), 5000, Unanswered));
  updatelist::DownloadTimeouts timeouts;
  timeouts.proxy_ms = 500;
  LogLines log;
  const std::filesystem::path path = dir_ / "Ulvenor.xml";

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(updatelist::DownloadUpdateList(path, server.Url("/ok"), log.fn(), timeouts));
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_LT(took, std::chrono::seconds(20));  // only a hang fails here, not a slow machine
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[1],
            "The desktop's proxy settings gave no answer within 500 ms: the request goes out without a proxy.");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// A stop while the settings are being read ends the lookup and the download at once.
TEST_F(DesktopProxy, StopEndsTheLookup) {
  test_support::LoopbackServer pac_server;
  pac_server.ServeSilence("/proxy.pac");
  UseSettings(Desktop::kGnome, "[system/proxy]\nmode='auto'\nautoconfig-url='" + pac_server.Url("/proxy.pac") +
                                   "'\nignore-hosts=['localhost']\n");
  ASSERT_TRUE(AwaitSettings(kUrl, 5000, Unanswered));
  updatelist::DownloadTimeouts timeouts;
  timeouts.proxy_ms = kLookupMs;
  updatelist::DownloadStop stop;
  std::chrono::steady_clock::time_point stopped_at;
  std::thread stopper([&] {
    EXPECT_TRUE(pac_server.WaitForRequests(1));  // libproxy waits for the PAC file
    stopped_at = std::chrono::steady_clock::now();
    stop.Stop("stopped by the test");
  });
  LogLines log;

  EXPECT_FALSE(updatelist::DownloadUpdateList(dir_ / "Ulvenor.xml", kUrl, log.fn(), timeouts, &stop));
  const auto ended_at = std::chrono::steady_clock::now();
  stopper.join();

  EXPECT_LT(ended_at - stopped_at, std::chrono::seconds(5));
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[1], "stopped by the test");
}

}  // namespace
}  // namespace catalogue_test
