// The environment's proxy: the route a download takes against the curl program's own for the same
// environment (libcurl applies http_proxy and no_proxy for both), and proxy addresses as the log
// shows them. The desktop's settings: desktop_proxy_test.
#include "platform/net/proxy.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "catalogue/download.h"
#include "records.h"
#include "scratch_dir.h"
#include "tests/support/env_guard.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_locale.h"
#include "tests/support/tinyproxy.h"

extern char** environ;

namespace catalogue_test {
namespace {

// ---- Addresses as the log shows them --------------------------------------------------------------

struct LogCase {
  const char* address;
  const char* shown;
};

// The scheme is compared ASCII-only: the same answers under the C locale and a Turkic one.
TEST(ProxyForLog, ShowsSchemeHostAndPortOnly) {
  const LogCase cases[] = {
      {"http://user:pw@proxy.example:3128/path?q#f", "http://proxy.example:3128"},
      {"proxy.example:3128", "http://proxy.example:3128"},
      // Without a port, the scheme's own: 80 for an HTTP proxy, as libcurl takes it.
      {"http://127.0.0.1", "http://127.0.0.1:80"},
      {"127.0.0.1", "http://127.0.0.1:80"},
      {"HTTP://[::1]:3128", "http://[::1]:3128"},
      {"hTtP://u:pw@127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://u@corp:p@ss@127.0.0.1:8080", "(a proxy address that is no URL)"},
      {"socks5://user:secret@127.0.0.1:1080", "socks5://127.0.0.1:1080"},
      {"socks://127.0.0.1:1080", "socks://127.0.0.1:1080"},
      // A user or password holding '/', '?' or '#' cuts the address short: what the parser makes of
      // the rest is shown, or nothing of it.
      {"socks5://user:se/cret@127.0.0.1:1080", "(a proxy address that is no URL)"},
      {"user:p?w@127.0.0.1:1080", "(a proxy address that is no URL)"},
      {"us#er:pw@127.0.0.1:1080", "http://us:80"},
      {"http://[bad", "(a proxy address that is no URL)"},
      {"", "(a proxy address that is no URL)"},
  };
  for (const char* locale : {"C", "tr_TR.UTF-8"}) {
    test_support::ScopedLocale scoped(locale);
    ASSERT_TRUE(scoped.ok()) << locale;
    for (const LogCase& c : cases) EXPECT_EQ(platform::ProxyForLog(c.address), c.shown) << c.address << " " << locale;
  }
}

// ---- The route against the curl program's ----------------------------------------------------------

enum class Route { kDirect, kProxy, kFailed };

const char* Name(Route r) { return r == Route::kDirect ? "direct" : r == Route::kProxy ? "proxy" : "failed"; }

struct RouteCase {
  const char* name;
  std::vector<std::pair<const char*, std::string>> env;  // "$P": the proxy's port, "$S": the server's
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

std::vector<RouteCase> RouteCases() {
  return {
      {"nothing", {}},
      {"http_proxy", {{"http_proxy", "http://127.0.0.1:$P"}}},
      {"http_proxy_without_scheme", {{"http_proxy", "127.0.0.1:$P"}}},
      {"http_proxy_with_credentials", {{"http_proxy", "http://me:secret@127.0.0.1:$P/"}}},
      {"http_proxy_in_capitals_only", {{"HTTP_PROXY", "http://127.0.0.1:$P"}}},
      {"all_proxy", {{"all_proxy", "http://127.0.0.1:$P"}}},
      {"ALL_PROXY", {{"ALL_PROXY", "http://127.0.0.1:$P"}}},
      {"empty_http_proxy_then_all_proxy", {{"http_proxy", ""}, {"all_proxy", "http://127.0.0.1:$P"}}},
      {"no_proxy_the_address", {{"http_proxy", "127.0.0.1:$P"}, {"no_proxy", "127.0.0.1"}}},
      {"NO_PROXY_the_address", {{"http_proxy", "127.0.0.1:$P"}, {"NO_PROXY", "127.0.0.1"}}},
      {"no_proxy_other_hosts", {{"http_proxy", "127.0.0.1:$P"}, {"no_proxy", "127.0.0.2,localhost,.0.0.1"}}},
      {"no_proxy_star", {{"http_proxy", "127.0.0.1:$P"}, {"no_proxy", "*"}}},
      {"no_proxy_with_blanks", {{"http_proxy", "127.0.0.1:$P"}, {"no_proxy", " 127.0.0.2 , 127.0.0.1 "}}},
      {"no_proxy_separated_by_spaces", {{"http_proxy", "127.0.0.1:$P"}, {"no_proxy", "127.0.0.2 127.0.0.1"}}},
      {"no_proxy_trailing_dot", {{"http_proxy", "127.0.0.1:$P"}, {"no_proxy", "127.0.0.1."}}},
      {"no_proxy_network", {{"http_proxy", "127.0.0.1:$P"}, {"no_proxy", "127.0.0.0/8"}}},
      {"no_proxy_network_32", {{"http_proxy", "127.0.0.1:$P"}, {"no_proxy", "127.0.0.1/32"}}},
      {"no_proxy_other_network", {{"http_proxy", "127.0.0.1:$P"}, {"no_proxy", "10.0.0.0/8"}}},
      {"no_proxy_with_the_port", {{"http_proxy", "127.0.0.1:$P"}, {"no_proxy", "127.0.0.1:$S"}}},
      {"no_proxy_wildcard_domain", {{"http_proxy", "127.0.0.1:$P"}, {"no_proxy", "*.0.0.1"}}},
      {"no_proxy_bracketed", {{"http_proxy", "127.0.0.1:$P"}, {"no_proxy", "[127.0.0.1]"}}},
      {"no_proxy_ipv6", {{"http_proxy", "127.0.0.1:$P"}, {"no_proxy", "::1,::1/128"}}},
      {"no_proxy_alone", {{"no_proxy", "127.0.0.2"}}},
      // A proxy that is not there: both fail, neither goes direct.
      {"proxy_that_is_down", {{"http_proxy", "127.0.0.1:$D"}}},
      {"socks_proxy_that_is_down", {{"http_proxy", "socks5://127.0.0.1:$D"}}},
  };
}

std::string Expand(std::string text, const std::string& proxy, const std::string& server, const std::string& down) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"$P", proxy}, {"$S", server}, {"$D", down}}) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, 2, value);
  }
  return text;
}

class RouteTable : public testing::TestWithParam<RouteCase> {
 protected:
  // The route of the request that reached the server since `before` requests.
  Route RouteSince(size_t before) {
    const auto requests = server_.Requests();
    if (requests.size() != before + 1) return Route::kFailed;
    return requests.back().Header("Via").find("tinyproxy") != std::string::npos ? Route::kProxy : Route::kDirect;
  }

  test_support::LoopbackServer server_;
};

TEST_P(RouteTable, IsTheCurlProgramsRoute) {
  const RouteCase& c = GetParam();
  const auto dir = ScratchDir();
  test_support::Tinyproxy proxy(dir);
  test_support::EnvGuard env;
  env.ClearProxies();
  env.ClearDesktop();
  const std::string down = std::to_string(test_support::FreePort());
  for (const auto& [name, value] : c.env) {
    env.Set(name, Expand(value, std::to_string(proxy.port()), std::to_string(server_.port()), down));
  }
  const std::string url = server_.Url("/ok");

  LogLines log;
  updatelist::DownloadUpdateList(dir / "Ulvenor.xml", url, log.fn(), {5000, 5});
  const Route ours = RouteSince(0);

  const std::string out = (dir / "curl.out").string();
  const char* argv[] = {"curl", "-s", "-m", "10", "-o", out.c_str(), url.c_str(), nullptr};
  pid_t pid = -1;
  int status = 0;
  ASSERT_EQ(posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const Route curls = RouteSince(ours == Route::kFailed ? 0 : 1);

  EXPECT_EQ(Name(ours), std::string(Name(curls)));
  for (const auto& line : log.lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Environment, RouteTable, testing::ValuesIn(RouteCases()),
                         [](const testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

// The route the lookup hands over: the environment's is left to libcurl whole.
TEST(QuerySystemProxy, LeavesTheEnvironmentsProxyToTheHttpClient) {
  test_support::EnvGuard env;
  env.ClearProxies();
  env.ClearDesktop();
  env.Set("http_proxy", "http://user:secret@127.0.0.1:3128/");
  const platform::SystemProxy q = platform::QuerySystemProxy("http://127.0.0.2/x");
  EXPECT_EQ(q.route, platform::SystemProxy::Route::kEnvironment);
  EXPECT_EQ(q.note, "");
}

}  // namespace
}  // namespace catalogue_test
