// The proxy lookup: the parser of the proxy text, and the Linux source of that text (the
// http_proxy / HTTP_PROXY environment variables).
#include "catalogue/proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/env_guard.h"
#include "tests/support/test_locale.h"

namespace catalogue_test {
namespace {

using updatelist::ParseProxySettings;

constexpr char kUntouched[] = "untouched";
constexpr int kUntouchedPort = -7;

struct ParseCase {
  const char* name;
  bool configured;  // what the system reports
  const char* text;
  bool found;  // what the parser gives
  const char* host;
  int port;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

std::vector<ParseCase> ParseCases() {
  return {
      {"http_entry_of_a_list", true, "http=P:8080;https=Q:8443;ftp=R:21", true, "P", 8080},
      {"single_host_and_port", true, "P:3128", true, "P", 3128},
      {"http_entry_not_first", true, "https=Q:8443;http=P:8080", true, "P", 8080},
      {"no_http_entry_is_not_cut_at_semicolon", true, "ftp=R:21;https=Q:8443", true, "ftp=R", 0},
      {"port_that_is_no_number", true, "http=P:abc", true, "P", 0},
      {"http_in_capitals_is_not_an_entry", true, "HTTP=P:8080", true, "HTTP=P", 8080},
      {"last_http_entry", true, "ftp=R:21;http=P:80", true, "P", 80},
      {"no_port_leaves_port_alone", true, "proxy.example", true, "proxy.example", kUntouchedPort},
      {"empty_port", true, "P:", true, "P", 0},
      {"port_out_of_int_range", true, "P:99999999999", true, "P", 0},
      {"ipv6_literal", true, "[::1]:3128", true, "[::1]", 3128},
      {"ipv6_literal_without_port", true, "[fe80::1]", true, "[fe80::1]", kUntouchedPort},
      {"ipv6_in_a_list", true, "https=[::2]:1;http=[::1]:8080", true, "[::1]", 8080},
      {"empty_text_is_found_without_host", true, "", true, "", kUntouchedPort},
      {"not_configured", false, "P:3128", false, kUntouched, kUntouchedPort},
  };
}

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesHostAndPort) {
  const ParseCase& c = GetParam();
  bool found = !c.found;
  std::string host = kUntouched;
  int port = kUntouchedPort;
  ParseProxySettings({c.configured, c.text}, found, host, port);
  EXPECT_EQ(found, c.found);
  EXPECT_EQ(host, c.host);
  EXPECT_EQ(port, c.port);
}

INSTANTIATE_TEST_SUITE_P(ProxyText, ParseTable, testing::ValuesIn(ParseCases()),
                         [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// ---- The environment as the system's proxy setting ----------------------------------------------

struct EnvCase {
  const char* name;
  const char* http_proxy;  // nullptr: unset
  const char* HTTP_PROXY;
  bool found;
  const char* text;
};

void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

std::vector<EnvCase> EnvCases() {
  return {
      {"unset", nullptr, nullptr, false, ""},
      {"empty", "", nullptr, false, ""},
      {"url", "http://proxy.example:3128/", nullptr, true, "proxy.example:3128"},
      {"url_with_credentials", "http://user:pw@proxy.example:3128/", nullptr, true, "proxy.example:3128"},
      {"credentials_holding_at_signs", "http://u@corp:p@ss@proxy:8080", nullptr, true, "proxy:8080"},
      {"scheme_in_capitals", "HTTP://proxy:8080", nullptr, true, "proxy:8080"},
      {"scheme_in_mixed_case", "hTtP://proxy:8080", nullptr, true, "proxy:8080"},
      {"plain_host_and_port", "proxy.example:3128", nullptr, true, "proxy.example:3128"},
      {"host_only", "http://proxy.example", nullptr, true, "proxy.example"},
      {"ipv6", "http://[::1]:3128", nullptr, true, "[::1]:3128"},
      {"path_and_query_dropped", "http://proxy:3128/path?x=1#f", nullptr, true, "proxy:3128"},
      {"surrounding_blanks", "  http://proxy:3128 \n", nullptr, true, "proxy:3128"},
      // Not an HTTP proxy: the scheme stays, so the request fails rather than speak HTTP to it.
      {"other_scheme_kept", "socks5://user:pw@proxy:1080", nullptr, true, "socks5://proxy:1080"},
      {"upper_case_variable", nullptr, "http://upper:1", true, "upper:1"},
      {"lower_case_wins", "http://lower:2", "http://upper:1", true, "lower:2"},
      {"empty_lower_case_falls_back", "", "http://upper:1", true, "upper:1"},
  };
}

class EnvTable : public testing::TestWithParam<EnvCase> {};

// The scheme is compared ASCII-only: the same answers under the C locale and the Turkic ones.
TEST_P(EnvTable, QuerySystemProxy) {
  const EnvCase& c = GetParam();
  test_support::EnvGuard env;
  env.ClearProxies();
  if (c.http_proxy != nullptr) env.Set("http_proxy", c.http_proxy);
  if (c.HTTP_PROXY != nullptr) env.Set("HTTP_PROXY", c.HTTP_PROXY);
  std::vector<std::string> locales = {"C"};
  for (const std::string& name : test_support::TurkicLocales()) locales.push_back(name);
  for (const std::string& name : locales) {
    test_support::ScopedLocale locale(name);
    ASSERT_TRUE(locale.ok()) << name;
    const platform::SystemProxy q = platform::QuerySystemProxy();
    EXPECT_EQ(q.found, c.found) << name;
    EXPECT_EQ(q.text, c.text) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Environment, EnvTable, testing::ValuesIn(EnvCases()),
                         [](const testing::TestParamInfo<EnvCase>& info) { return info.param.name; });

TEST(GetProxySettings, ReadsTheEnvironment) {
  test_support::EnvGuard env;
  env.ClearProxies();
  env.Set("http_proxy", "http://user:secret@[::1]:3128/");
  bool found = false;
  std::string host;
  int port = 0;
  updatelist::GetProxySettings(found, host, port);
  EXPECT_TRUE(found);
  EXPECT_EQ(host, "[::1]");
  EXPECT_EQ(port, 3128);
}

}  // namespace
}  // namespace catalogue_test
