// The catalogue download against real loopback peers: the test server and tinyproxy.
#include "catalogue/download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/limits.h"
#include "records.h"
#include "scratch_dir.h"
#include "tests/support/env_guard.h"
#include "tests/support/loopback_server.h"
#include "tests/support/tinyproxy.h"

namespace catalogue_test {
namespace {

using test_support::FreePort;
using test_support::kCatalogueBody;
using test_support::kFinalBody;
using test_support::TrickleScript;
using updatelist::DownloadStop;
using updatelist::DownloadTimeouts;
using updatelist::DownloadUpdateList;

// Short enough for a quick test, long enough for a loaded machine's loopback.
const DownloadTimeouts kQuick{5000, 1};

class Download : public testing::Test {
 protected:
  void SetUp() override {
    env_.ClearProxies();
    env_.ClearDesktop();
    dir_ = ScratchDir();
    path_ = dir_ / "Ulvenor.xml";
  }

  std::vector<std::string> Lines(const std::string& failure) const {
    std::vector<std::string> lines{"Start download xml " + path_.string() + "..."};
    if (!failure.empty()) lines.push_back(failure);
    lines.push_back("Download xml finished");
    return lines;
  }

  test_support::EnvGuard env_;
  test_support::LoopbackServer server_;
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// ---- Answers of the server ----------------------------------------------------------------------

struct AnswerCase {
  const char* name;
  std::string path;
  bool ok;
  std::string file;     // the file's content afterwards
  std::string message;  // the failure's log line; for curl's own messages a piece of it
  bool exact_message;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

std::vector<AnswerCase> AnswerCases() {
  return {
      {"success", "/ok", true, kCatalogueBody, "", true},
      {"success_without_body", "/status/204", true, "", "", true},
      {"not_found", "/status/404", false, "", "HTTP/1.1 404 Not Found", true},
      {"server_error", "/status/500", false, "", "HTTP/1.1 500 Internal Server Error", true},
      {"redirect_without_location", "/status/302", false, "", "HTTP/1.1 302 Found", true},
      {"fifteen_redirects", "/hop/15", true, kFinalBody, "", true},
      {"sixteen_redirects", "/hop/16", false, "", "Maximum (15) redirects followed", false},
      {"redirect_to_not_found", "/hop-to-404", false, "", "HTTP/1.1 404 Not Found", true},
      {"redirect_to_https", "/to-https", false, "", "https", false},
      // What arrived before the cut is no catalogue: the file is emptied.
      {"body_cut_midway", "/cut", false, "", "transfer closed", false},
  };
}

class DownloadAnswers : public Download, public testing::WithParamInterface<AnswerCase> {};

TEST_P(DownloadAnswers, FileAndLog) {
  const AnswerCase& c = GetParam();
  WriteBytes(path_, "catalogue of an earlier check");
  LogLines log;

  EXPECT_EQ(DownloadUpdateList(path_, server_.Url(c.path), log.fn(), kQuick), c.ok);

  EXPECT_EQ(ReadBytes(path_), c.file);
  if (c.exact_message) {
    EXPECT_EQ(log.lines, Lines(c.message));
  } else {
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines.front(), Lines("").front());
    EXPECT_NE(log.lines[1].find(c.message), std::string::npos) << log.lines[1];
    EXPECT_EQ(log.lines.back(), "Download xml finished");
  }
}

INSTANTIATE_TEST_SUITE_P(Server, DownloadAnswers, testing::ValuesIn(AnswerCases()),
                         [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// ---- The request ---------------------------------------------------------------------------------

TEST_F(Download, OneGetWithTheUserAgentValue) {
  LogLines log;
  ASSERT_TRUE(DownloadUpdateList(path_, server_.Url("/ok"), log.fn(), kQuick));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/ok");
  EXPECT_EQ(requests[0].HeaderCount("User-Agent"), 1);
  EXPECT_EQ(requests[0].Header("User-Agent"), "User-Agent: UPD 1.0");
  EXPECT_EQ(requests[0].Header("Via"), "");
}

TEST_F(Download, StatusLineIsLoggedAsTheServerSentIt) {
  server_.ServeBytes("/x",
                     "HTTP/1.1 404 Nicht gefunden, sorry\r\nContent-Length: 9\r\nConnection: close\r\n\r\nerror pg!");
  LogLines log;
  EXPECT_FALSE(DownloadUpdateList(path_, server_.Url("/x"), log.fn(), kQuick));
  EXPECT_EQ(log.lines, Lines("HTTP/1.1 404 Nicht gefunden, sorry"));
  EXPECT_EQ(ReadBytes(path_), "");
}

// Only the first line of a response's header block is its status line: a header or a chunked
// trailer that starts with "HTTP/" is none, and an interim answer's status line is replaced by the
// next response's.
TEST_F(Download, OnlyTheFirstLineOfEachResponseIsItsStatusLine) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::string file;
    std::string message;
  };
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X\r\nConnection: close\r\n\r\n"
      "4\r\n<x/>\r\n0\r\n";
  const Case cases[] = {
      {"header_of_a_404",
       "HTTP/1.1 404 Not Found\r\nHTTP/1.1 200 OK: x\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope", false, "",
       "HTTP/1.1 404 Not Found"},
      {"trailer_of_a_200", chunked + "HTTP/1.1 404 Not Found: x\r\n\r\n", true, "<x/>", ""},
      {"trailer_like_a_success", chunked + "HTTP/1.1 200 OK: x\r\n\r\n", true, "<x/>", ""},
      {"continue_then_404",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Gone Away\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope",
       false, "", "HTTP/1.1 404 Gone Away"},
      {"continue_then_200",
       "HTTP/1.1 100 Continue\r\nHTTP/1.1 500 Oops: x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n"
       "Connection: close\r\n\r\n<x/>",
       true, "<x/>", ""},
      {"redirect_with_such_a_header",
       "HTTP/1.1 302 Found\r\nHTTP/1.1 200 OK: x\r\nLocation: /status/404\r\nContent-Length: 0\r\nConnection: "
       "close\r\n\r\n",
       false, "", "HTTP/1.1 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ServeBytes(std::string("/") + c.name, c.bytes);
    WriteBytes(path_, "catalogue of an earlier check");
    LogLines log;
    EXPECT_EQ(DownloadUpdateList(path_, server_.Url(std::string("/") + c.name), log.fn(), kQuick), c.ok);
    EXPECT_EQ(log.lines, Lines(c.message));
    EXPECT_EQ(ReadBytes(path_), c.file);
  }
}

TEST_F(Download, SilentServerEndsWithinTheStallTime) {
  server_.ServeSilence("/x");
  LogLines log;
  EXPECT_FALSE(DownloadUpdateList(path_, server_.Url("/x"), log.fn(), kQuick));
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_NE(log.lines[1].find("too slow"), std::string::npos) << log.lines[1];
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_EQ(ReadBytes(path_), "");
}

// ---- The overall limit ------------------------------------------------------------------------------

// Answers that keep coming, each byte in time for the stall limit, for longer than the whole download
// may take.
struct TrickleCase {
  const char* name;
  TrickleScript script;
};

void PrintTo(const TrickleCase& c, std::ostream* os) { *os << c.name; }

std::vector<TrickleCase> TrickleCases() {
  return {
      {"body_without_end", {test_support::kOpenEndedHead, " "}},
      {"body_longer_than_announced", {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "<x/>"}},
      {"headers_without_end", {"HTTP/1.1 200 OK\r\n", "X-Padding: more\r\n"}},
      {"status_line_without_end", {"", "HTTP/1.1 200 OK, slowly"}},
      // Every hop is quick, the chain of them is not: the limit holds for the whole download.
      {"redirect_hops", {"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 3\r\n\r\n", "hop", 3}},
  };
}

class DownloadTrickle : public Download, public testing::WithParamInterface<TrickleCase> {};

TEST_P(DownloadTrickle, EndsAtTheOverallLimit) {
  server_.ServeTrickle("/x", GetParam().script);
  server_.ServeTrickle("/next", GetParam().script);  // where the hops lead
  const DownloadTimeouts limit{5000, 5, 1500};
  LogLines log;

  EXPECT_FALSE(DownloadUpdateList(path_, server_.Url("/x"), log.fn(), limit));

  // The limit that struck is named, whichever hop it struck in.
  EXPECT_EQ(log.lines, Lines("Operation timed out after 1500 milliseconds"));
}

INSTANTIATE_TEST_SUITE_P(Server, DownloadTrickle, testing::ValuesIn(TrickleCases()),
                         [](const testing::TestParamInfo<TrickleCase>& info) { return info.param.name; });

TEST_F(Download, TrickleThatEndsInTimeSucceeds) {
  server_.ServeTrickle("/x", {test_support::kOpenEndedHead, "   ", 5, kCatalogueBody});
  LogLines log;
  EXPECT_TRUE(DownloadUpdateList(path_, server_.Url("/x"), log.fn(), DownloadTimeouts{5000, 5, 60000}));
  EXPECT_EQ(log.lines, Lines(""));
  EXPECT_EQ(ReadBytes(path_), std::string(5, ' ') + kCatalogueBody);
}

// ---- The size cap ------------------------------------------------------------------------------------

// A server that sends far more than the cap, as fast as it can: the transfer stops at the cap,
// announced or not, whatever the status, and nothing of it stays in the file.
struct FloodCase {
  const char* name;
  std::string head;
  std::string piece;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

std::vector<FloodCase> FloodCases() {
  const std::string chunk(64 * 1024, 'x');
  return {
      {"announced_length", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", chunk},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "10000\r\n" + chunk + "\r\n"},
      {"until_the_connection_closes", test_support::kOpenEndedHead, chunk},
      {"error_page", "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n", chunk},
      // The body of a redirect, which the client reads to keep the connection and never hands over.
      {"redirect_body", "HTTP/1.1 302 Found\r\nLocation: /ok\r\nTransfer-Encoding: chunked\r\n\r\n",
       "10000\r\n" + chunk + "\r\n"},
  };
}

class DownloadFlood : public Download, public testing::WithParamInterface<FloodCase> {};

TEST_P(DownloadFlood, StopsAtTheSizeCapAndEmptiesTheFile) {
  server_.ServeFlood("/x", GetParam().head, GetParam().piece);
  LogLines log;

  EXPECT_FALSE(DownloadUpdateList(path_, server_.Url("/x"), log.fn(), DownloadTimeouts{5000, 5, 60000}));

  EXPECT_EQ(log.lines, Lines(updatelist::TooLargeMessage()));
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_EQ(std::filesystem::file_size(path_), 0u);
  // What the kernel's buffers took beyond the cap, no more.
  EXPECT_LT(server_.FloodSent(), static_cast<size_t>(updatelist::MaxCatalogueBytes()) + 64 * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Server, DownloadFlood, testing::ValuesIn(FloodCases()),
                         [](const testing::TestParamInfo<FloodCase>& info) { return info.param.name; });

TEST_F(Download, BodyOfTheCapsSizeIsACatalogue) {
  const auto cap = static_cast<size_t>(updatelist::MaxCatalogueBytes());
  LogLines log;
  EXPECT_TRUE(DownloadUpdateList(path_, server_.Url("/big/" + std::to_string(cap)), log.fn(), kQuick));
  EXPECT_EQ(std::filesystem::file_size(path_), cap);
  EXPECT_FALSE(DownloadUpdateList(path_, server_.Url("/big/" + std::to_string(cap + 1)), log.fn(), kQuick));
  EXPECT_EQ(std::filesystem::file_size(path_), 0u);
  EXPECT_EQ(log.lines.back(), "Download xml finished");
  EXPECT_EQ(log.lines[log.lines.size() - 2], updatelist::TooLargeMessage());
}

// A redirect's body counts towards the cap as well, though it never reaches the file: one of the
// cap's size is read and the redirect followed, one byte more stops the download. Chunked, so that
// the count decides and not the length a head announces.
TEST_F(Download, RedirectBodyOfTheCapsSizeIsFollowed) {
  const auto cap = static_cast<size_t>(updatelist::MaxCatalogueBytes());
  const std::string piece = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  for (const size_t size : {cap, cap + 1}) {
    SCOPED_TRACE("a redirect body of " + std::to_string(size) + " bytes");
    std::string answer = "HTTP/1.1 302 Found\r\nLocation: /ok\r\nTransfer-Encoding: chunked\r\n\r\n";
    answer.reserve(size + size / 0x10000 * 10 + 100);
    for (size_t i = 0; i < size / 0x10000; ++i) answer += piece;
    if (const size_t rest = size % 0x10000; rest != 0) {
      char head[16];
      std::snprintf(head, sizeof head, "%zx\r\n", rest);
      answer += head + std::string(rest, 'x') + "\r\n";
    }
    answer += "0\r\n\r\n";
    server_.ServeBytes("/x", std::move(answer));
    LogLines log;
    const bool followed = size <= cap;
    EXPECT_EQ(DownloadUpdateList(path_, server_.Url("/x"), log.fn(), kQuick), followed);
    EXPECT_EQ(log.lines, Lines(followed ? "" : updatelist::TooLargeMessage()));
    EXPECT_EQ(ReadBytes(path_), followed ? test_support::kCatalogueBody : "");
  }
}

// ---- Stopped from another thread ------------------------------------------------------------------------

TEST_F(Download, StopEndsARunningTransferAtOnce) {
  server_.ServeTrickle("/x", {test_support::kOpenEndedHead, " "});
  DownloadStop stop;
  LogLines log;
  bool result = true;
  // A limit far beyond the test's life: only the stop can end this transfer.
  std::thread transfer([&] {
    result = DownloadUpdateList(path_, server_.Url("/x"), log.fn(), DownloadTimeouts{5000, 30, 3600000}, &stop);
  });
  EXPECT_TRUE(server_.WaitForRequests());
  stop.Stop("Stopped by SIGINT.");
  transfer.join();

  EXPECT_FALSE(result);
  EXPECT_EQ(log.lines, Lines("Stopped by SIGINT."));
  EXPECT_TRUE(std::filesystem::exists(path_));
}

TEST_F(Download, StoppedBeforehandSendsNoRequest) {
  WriteBytes(path_, "catalogue of an earlier check");
  DownloadStop stop;
  stop.Stop();
  stop.Stop("a later reason is not taken");
  LogLines log;

  EXPECT_FALSE(DownloadUpdateList(path_, server_.Url("/ok"), log.fn(), kQuick, &stop));

  EXPECT_EQ(log.lines, Lines("Download stopped."));
  EXPECT_EQ(ReadBytes(path_), "");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(Download, DeadServerFails) {
  LogLines log;
  EXPECT_FALSE(DownloadUpdateList(path_, "http://127.0.0.1:" + std::to_string(FreePort()) + "/x", log.fn(), kQuick));
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_NE(log.lines[1].find("onnect"), std::string::npos) << log.lines[1];
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_EQ(ReadBytes(path_), "");
}

TEST_F(Download, FailureAfterSuccessLeavesTheFileEmpty) {
  LogLines log;
  ASSERT_TRUE(DownloadUpdateList(path_, server_.Url("/ok"), log.fn(), kQuick));
  ASSERT_EQ(ReadBytes(path_), kCatalogueBody);
  EXPECT_FALSE(DownloadUpdateList(path_, server_.Url("/status/500"), log.fn(), kQuick));
  EXPECT_EQ(ReadBytes(path_), "");
}

TEST_F(Download, FileThatCannotBeCreatedFailsBeforeAnyRequest) {
  const auto path = dir_ / "no-such-folder" / "Ulvenor.xml";
  LogLines log;
  EXPECT_FALSE(DownloadUpdateList(path, server_.Url("/ok"), log.fn(), kQuick));
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0], "Start download xml " + path.string() + "...");
  EXPECT_NE(log.lines[1].find(path.string()), std::string::npos) << log.lines[1];
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(Download, SymlinkAtThePathIsNotFollowed) {
  const auto target = dir_ / "elsewhere.txt";
  WriteBytes(target, "not to be touched");
  std::filesystem::create_symlink(target, path_);
  LogLines log;
  EXPECT_FALSE(DownloadUpdateList(path_, server_.Url("/ok"), log.fn(), kQuick));
  EXPECT_EQ(ReadBytes(target), "not to be touched");
  EXPECT_TRUE(server_.Requests().empty());
}

// ---- Through the system proxy ---------------------------------------------------------------------

TEST_F(Download, GoesThroughTheProxyOfTheEnvironment) {
  test_support::Tinyproxy proxy(dir_);
  env_.Set("http_proxy", "http://user:secret@127.0.0.1:" + std::to_string(proxy.port()) + "/");
  // A bypass list that names other hosts leaves this one to the proxy.
  env_.Set("no_proxy", "127.0.0.2,localhost");
  LogLines log;

  EXPECT_TRUE(DownloadUpdateList(path_, server_.Url("/ok"), log.fn(), kQuick));

  EXPECT_EQ(log.lines, Lines(""));
  EXPECT_EQ(ReadBytes(path_), kCatalogueBody);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].Header("Via").find("tinyproxy"), std::string::npos);
  EXPECT_EQ(requests[0].Header("User-Agent"), "User-Agent: UPD 1.0");
  EXPECT_EQ(proxy.Log().find("secret"), std::string::npos);
}

TEST_F(Download, HostOfTheBypassListGoesDirect) {
  env_.Set("http_proxy", "http://127.0.0.1:" + std::to_string(FreePort()));
  env_.Set("no_proxy", "localhost,127.0.0.1");
  LogLines log;
  EXPECT_TRUE(DownloadUpdateList(path_, server_.Url("/ok"), log.fn(), kQuick));
  EXPECT_EQ(log.lines, Lines(""));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("Via"), "");
}

// libcurl quotes an address it cannot use as the environment gave it: the log shows scheme, host
// and port at most, never a user name or password, whatever characters they hold.
TEST_F(Download, ProxyCredentialsNeverReachTheLog) {
  const std::string port = std::to_string(FreePort());
  const struct {
    const char* address;
    const char* secret;
  } cases[] = {
      {"socks5://user:se/cret@127.0.0.1:", "cret"},
      {"http://us#er:pw@127.0.0.1:", "pw"},
      {"user:p?w@127.0.0.1:", "p?w"},
      {"http://user:pass@[bad:", "pass"},
      {"socks5://user:secret@127.0.0.1:", "secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    env_.Set("http_proxy", c.address + port);
    LogLines log;
    EXPECT_FALSE(DownloadUpdateList(path_, server_.Url("/ok"), log.fn(), kQuick));
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[1].find(c.secret), std::string::npos) << log.lines[1];
    EXPECT_EQ(log.lines[1].find('@'), std::string::npos) << log.lines[1];
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(Download, ProxyThatIsDownFails) {
  env_.Set("http_proxy", "http://user:secret@127.0.0.1:" + std::to_string(FreePort()));
  LogLines log;

  EXPECT_FALSE(DownloadUpdateList(path_, server_.Url("/ok"), log.fn(), kQuick));

  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_NE(log.lines[1].find("onnect"), std::string::npos) << log.lines[1];
  for (const auto& line : log.lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  EXPECT_EQ(ReadBytes(path_), "");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(Download, ProxyAskingForCredentialsFailsWithItsStatusLine) {
  test_support::Tinyproxy proxy(dir_, "BasicAuth someone password\n");
  env_.Set("http_proxy", "127.0.0.1:" + std::to_string(proxy.port()));
  LogLines log;

  EXPECT_FALSE(DownloadUpdateList(path_, server_.Url("/ok"), log.fn(), kQuick));

  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_NE(log.lines[1].find(" 407 "), std::string::npos) << log.lines[1];
  EXPECT_EQ(log.lines[1].rfind("HTTP/1.", 0), 0u) << log.lines[1];
  EXPECT_EQ(ReadBytes(path_), "");
  EXPECT_TRUE(server_.Requests().empty());
}

// Out of descriptors, the log names that, not a server that cannot be reached. Run in a child
// process, whose only thread is this one, so that nothing else wants a descriptor meanwhile;
// `spare` descriptors are left free, for the file and the HTTP client's own.
void DownloadWithDescriptorsLeft(int spare, const std::filesystem::path& path) {
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);  // the environment's route: libproxy is not started
  ::setenv("no_proxy", "*", 1);
  rlimit low{};
  ::getrlimit(RLIMIT_NOFILE, &low);
  low.rlim_cur = 64;
  ::setrlimit(RLIMIT_NOFILE, &low);
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  for (int i = 0; i < spare && !held.empty(); ++i) {
    ::close(held.back());
    held.pop_back();
  }
  LogLines log;
  const bool ok = DownloadUpdateList(path, "http://127.0.0.1:9/x", log.fn(), kQuick);
  std::fprintf(stderr, "%s|%s\n", ok ? "ok" : "failed", log.lines.size() == 3 ? log.lines[1].c_str() : "?");
  std::_Exit(0);
}

TEST(DownloadDescriptors, OutOfDescriptorsIsNamed) {
  if (std::getenv("ASAN_OPTIONS") != nullptr) GTEST_SKIP() << "no descriptors left for the sanitizer runtime";
  const auto path = ScratchDir() / "Ulvenor.xml";
  for (int spare : {1, 3}) {
    EXPECT_EXIT(DownloadWithDescriptorsLeft(spare, path), testing::ExitedWithCode(0),
                "failed\\|Cannot open a network connection\\. Too many open files")
        << spare << " descriptors left";
  }
}

TEST(UpdateListUrl, NamesTheBuildsCatalogueHost) {
  EXPECT_EQ(updatelist::UpdateListUrl(), "http://" ULVENOR_UPDATE_LIST_HOST "/mapupdater/updatelist.xml");
}

}  // namespace
}  // namespace catalogue_test
