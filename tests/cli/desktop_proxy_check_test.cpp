// The check behind a desktop whose proxy is a PAC file: GNOME's settings in the GSettings keyfile
// back end of a scratch folder, the PAC file on a loopback server, run by libproxy's PAC plugin,
// and tinyproxy as the proxy it names. The check must end as usual, with its whole log.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "platform/net/proxy.h"
#include "tests/cli/cli_case.h"
#include "tests/support/env_guard.h"
#include "tests/support/tinyproxy.h"

namespace cli_test {
namespace {

// The program looks the proxy up within its own 5 s, which the test cannot lengthen. What takes
// that time, measured: libproxy's GNOME module closes every descriptor up to the soft limit on open
// files before it starts its settings reader, while the lookup waits. A desktop session's limit is
// 1024 (systemd's default); a test harness's is tens of thousands, a container's a million, which
// made that loop most of the lookup and, on a busy machine, longer than 5 s. So the program runs
// under a desktop's limit, which it inherits from the test.
class DesktopFileLimit {
 public:
  DesktopFileLimit() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit lowered = saved_;
    if (lowered.rlim_cur > 1024) lowered.rlim_cur = 1024;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DesktopFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DesktopFileLimit(const DesktopFileLimit&) = delete;
  DesktopFileLimit& operator=(const DesktopFileLimit&) = delete;

 private:
  rlimit saved_{};
};

struct PacCase {
  const char* name;
  const char* answer;  // what FindProxyForURL returns; "$P" stands for tinyproxy's port
  bool through_proxy;
  const char* note;  // a log line between the download's lines, or empty
};

void PrintTo(const PacCase& c, std::ostream* os) { *os << c.name; }

class PacCheck : public CliTest, public testing::WithParamInterface<PacCase> {};

TEST_P(PacCheck, EndsWithItsWholeLog) {
  const PacCase& c = GetParam();
  test_support::Tinyproxy proxy(dir_);
  LoopbackServer server(kCatalogue);
  const auto with_port = [&proxy](std::string text) {
    if (const size_t at = text.find("$P"); at != std::string::npos) text.replace(at, 2, std::to_string(proxy.port()));
    return text;
  };
  const std::string answer = with_port(c.answer);
  server.Serve("/proxy.pac", "function FindProxyForURL(url, host) { return \"" + answer + "\"; }\n");
  fs::create_directories(dir_ / "config/glib-2.0/settings");
  WriteFile(dir_ / "config/glib-2.0/settings/keyfile",
            "[system/proxy]\nmode='auto'\nautoconfig-url='" + server.Url("/proxy.pac") + "'\nignore-hosts=[]\n");
  const std::string root = Navigator("nav", {{"Garmin/gmapsupp.img", {200}}});
  const std::vector<std::string> desktop = {"HOME=" + dir_.string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                            "GSETTINGS_BACKEND=keyfile", "XDG_CURRENT_DESKTOP=GNOME",
                                            "DESKTOP_SESSION=gnome"};
  const DesktopFileLimit limit;
  {
    // One lookup here first, with all the time it needs: libproxy, its settings reader and its
    // JavaScript engine are read from disk once (a fresh machine's first lookup waits for that),
    // not within the program's 5 s. The server's request log is looked at for the catalogue only.
    test_support::EnvGuard env;
    env.ClearProxies();
    env.ClearDesktop();
    for (const std::string& setting : desktop) {
      const size_t equals = setting.find('=');
      env.Set(setting.substr(0, equals), setting.substr(equals + 1));
    }
    platform::QuerySystemProxy(server.Url(), 60000);
  }

  std::vector<std::string> environment = {"LC_ALL=C.UTF-8"};
  environment.insert(environment.end(), desktop.begin(), desktop.end());
  const RunResult r = RunBinary({"--root", root, "--url", server.Url()}, tmp_, dir_, environment);

  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Block(kP200, root, root + "/Garmin/gmapsupp.img"));
  std::vector<std::string> log = {"Запуск приложения Ulvenor", "Start download xml " + Downloaded() + "..."};
  if (c.note[0] != '\0') log.push_back(with_port(c.note));
  for (const char* line :
       {"Download xml finished", "XML loaded.", "Для продукта доступно обновление", "Закрытие приложения"}) {
    log.push_back(line);
  }
  std::vector<std::string> got = Log();
  // The loader's lines that name the file and the catalogue's time are the usual ones.
  std::erase_if(got,
                [&](const std::string& line) { return line == "Loading xml: " + Downloaded() || line == kIsoTime; });
  EXPECT_EQ(got, log);
  bool via = false;
  for (const auto& request : server.Requests()) {
    if (request.path == kCataloguePath) via = request.Header("Via").find("tinyproxy") != std::string::npos;
  }
  EXPECT_EQ(via, c.through_proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, PacCheck,
    testing::Values(PacCase{"proxy", "PROXY 127.0.0.1:$P", true, ""},
                    PacCase{"direct_then_proxy", "DIRECT; PROXY 127.0.0.1:$P", false, ""},
                    PacCase{"socks", "SOCKS 127.0.0.1:$P", false,
                            "Proxy socks://127.0.0.1:$P is not an HTTP proxy: the request goes out without it."}),
    [](const testing::TestParamInfo<PacCase>& info) { return info.param.name; });

}  // namespace
}  // namespace cli_test
