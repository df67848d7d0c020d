// The catalogue asked for only when it changed: the validators of the file there go out as
// If-None-Match and If-Modified-Since to the address they came from only, a 304 keeps the file
// and gives its own validators, a 200 replaces it only once its whole body has arrived, and the
// server's validators are outside input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue/download.h"
#include "catalogue/limits.h"
#include "catalogue/validators.h"
#include "records.h"
#include "scratch_dir.h"
#include "tests/support/env_guard.h"
#include "tests/support/loopback_server.h"
#include "tests/support/needs_root.h"

namespace catalogue_test {
namespace {

using updatelist::ConditionalAnswer;
using updatelist::DownloadTimeouts;
using updatelist::DownloadUpdateListIfChanged;
using updatelist::Validators;

// Passed as the timeouts to every download call in these tests; its fields are defined by the
// download header and are not read here.
const DownloadTimeouts kQuick{5000, 1};
// Planted at the catalogue's name before a download; a test that expects the file kept compares
// the file against these exact bytes afterward.
constexpr char kOld[] = "catalogue of an earlier check";
constexpr char kDate[] = "Wed, 21 Oct 2026 07:28:00 GMT";
// Differs from kDate so that a 304 carrying it can be told apart from the date that was sent.
constexpr char kLaterDate[] = "Thu, 22 Oct 2026 08:00:00 GMT";

// Extra header lines must each end in CRLF; the response has no body, and Connection: close ends
// the exchange.
std::string NotModified(const std::string& headers = "") {
  return "HTTP/1.1 304 Not Modified\r\n" + headers + "Connection: close\r\n\r\n";
}

// Content-Length is the exact body size, so the whole body is announced; for example, "new" gives
// Content-Length: 3.
std::string Fresh(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// `v` as the validators of the answer from `url`.
Validators At(Validators v, const std::string& url) {
  // Rows are written without an address, and the server's URL is attached here, so comparisons
  // also check the address the validators are tied to.
  v.url = url;
  return v;
}

// lstat reads a symlink's own inode, not its target's; the result is 0 when lstat fails.
ino_t Inode(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each test gets a fresh scratch directory, a loopback server and a log; path_ is the catalogue,
// and part_ is the sibling name that no download may leave behind.
class ConditionalDownload : public testing::Test {
 protected:
  void SetUp() override {
    env_.ClearProxies();
    env_.ClearDesktop();
    dir_ = ScratchDir();
    path_ = dir_ / "watch.xml";
    part_ = dir_ / "watch.xml.part";
  }

  // Callers that do not want the answer still hand down a real object, so the answer pointer
  // passed on is never null.
  bool Download(const std::string& route, const Validators& previous, ConditionalAnswer* answer = nullptr) {
    ConditionalAnswer ignored;
    return DownloadUpdateListIfChanged(path_, server_.Url(route), previous, answer ? answer : &ignored, log_.fn(),
                                       kQuick);
  }

  // Records a failure unless exactly one request arrived; with none, it returns an empty Request
  // so later header checks do not index an empty vector.
  test_support::LoopbackServer::Request OnlyRequest() const {
    const auto requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? test_support::LoopbackServer::Request{} : requests.back();
  }

  test_support::EnvGuard env_;
  test_support::LoopbackServer server_;
  // Collects the download's log lines; log_.fn() is the sink handed to each call.
  LogLines log_;
  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::filesystem::path part_;
};

TEST_F(ConditionalDownload, NotModifiedKeepsTheFileUntouched) {
  struct Row {
    const char* name;
    Validators previous;
    const char* if_none_match;
    const char* if_modified_since;
    Validators kept;  // the 304's ETag replaces the one sent, and comes where none was
  };
  const Row rows[] = {
      {"etag", {"\"v1\"", ""}, "\"v1\"", "", {"\"v1\"", ""}},
      {"last_modified", {"", kDate}, "", kDate, {"\"v1\"", kDate}},
      {"both", {"W/\"v1\"", kDate}, "W/\"v1\"", kDate, {"\"v1\"", kDate}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own directory and server, so files and recorded requests from one row
    // cannot affect the next.
    dir_ = ScratchDir(row.name);
    path_ = dir_ / "watch.xml";
    WriteBytes(path_, kOld);
    // Taken before the download and compared after: writing a new file and renaming it over the
    // name would change the inode even with identical bytes.
    const ino_t inode = Inode(path_);
    test_support::LoopbackServer server;
    server.ServeBytes("/c", NotModified("ETag: \"v1\"\r\n"));
    ConditionalAnswer answer;
    LogLines log;
    const std::string url = server.Url("/c");
    // On failure, the second log line, if there is one, is streamed into the message.
    ASSERT_TRUE(DownloadUpdateListIfChanged(path_, url, At(row.previous, url), &answer, log.fn(), kQuick))
        << (log.lines.size() > 1 ? log.lines[1] : "");
    EXPECT_TRUE(answer.not_modified);
    EXPECT_EQ(answer.validators, At(row.kept, url));
    EXPECT_EQ(ReadBytes(path_), kOld);
    EXPECT_EQ(Inode(path_), inode);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "watch.xml.part"));
    // A kept catalogue logs only the start line and the finish line.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Start download xml " + path_.string() + "...", "Download xml finished"}));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("If-None-Match"), row.if_none_match);
    EXPECT_EQ(requests[0].Header("If-Modified-Since"), row.if_modified_since);
    // Summing both counts checks that no header is repeated and that no empty one goes out; for
    // the etag row, the total is 1 + 0 = 1.
    EXPECT_EQ(requests[0].HeaderCount("If-None-Match") + requests[0].HeaderCount("If-Modified-Since"),
              (row.if_none_match[0] ? 1 : 0) + (row.if_modified_since[0] ? 1 : 0));
  }
}

TEST_F(ConditionalDownload, AChangedCatalogueReplacesTheFile) {
  WriteBytes(path_, kOld);
  // The ETag has two spaces before it and one after; the answer must hold it trimmed, and it must
  // also take the Last-Modified, though only an ETag was sent.
  server_.ServeBytes("/c", Fresh("ETag:  \"v2\" \r\nLast-Modified: " + std::string(kDate) + "\r\n", "new catalogue"));
  ConditionalAnswer answer;
  ASSERT_TRUE(Download("/c", {"\"v1\"", "", server_.Url("/c")}, &answer));
  EXPECT_FALSE(answer.not_modified);
  EXPECT_EQ(answer.validators, (Validators{"\"v2\"", kDate, server_.Url("/c")}));
  EXPECT_EQ(ReadBytes(path_), "new catalogue");
  EXPECT_FALSE(std::filesystem::exists(part_));
  EXPECT_EQ(OnlyRequest().Header("If-None-Match"), "\"v1\"");
}

TEST_F(ConditionalDownload, AServerWithoutValidatorsGivesNone) {
  ConditionalAnswer answer;
  // With no previous validators nothing conditional goes out, and a 200 without ETag or
  // Last-Modified leaves every field of the answer's validators empty, the address included.
  ASSERT_TRUE(Download("/ok", {}, &answer));
  EXPECT_EQ(answer.validators, Validators{});
  EXPECT_EQ(ReadBytes(path_), test_support::kCatalogueBody);
  EXPECT_EQ(OnlyRequest().HeaderCount("If-None-Match"), 0);
  EXPECT_EQ(OnlyRequest().HeaderCount("If-Modified-Since"), 0);
}

// Whatever ends a download that brings a new catalogue, the one there stays whole.
TEST_F(ConditionalDownload, AFailedDownloadKeepsTheFileThere) {
  // Names a size one byte above MaxCatalogueBytes().
  const std::string over_cap = "/big/" + std::to_string(updatelist::MaxCatalogueBytes() + 1);
  for (const std::string route : {"/cut", "/status/500", "/status/404", over_cap.c_str(), "/hop/16"}) {
    SCOPED_TRACE(route);
    WriteBytes(path_, kOld);
    LogLines log;
    ConditionalAnswer answer;
    // These validators carry no address, so they do not match the URL asked; the row only checks
    // that the file survives.
    EXPECT_FALSE(DownloadUpdateListIfChanged(path_, server_.Url(route), {"\"v1\"", ""}, &answer, log.fn(), kQuick));
    EXPECT_EQ(ReadBytes(path_), kOld);
    EXPECT_FALSE(std::filesystem::exists(part_));
    // Every failing route is expected to log exactly three lines.
    EXPECT_EQ(log.lines.size(), 3u);
  }
}

// Validators name the version of a file that is there; a 304 to a request that sent none names
// nothing and fails.
TEST_F(ConditionalDownload, NoFileNoValidators) {
  server_.ServeBytes("/c", NotModified());
  // The validators match the address, but no file is at path_, so none are sent; the bare 304 then
  // has nothing to keep.
  EXPECT_FALSE(Download("/c", {"\"v1\"", kDate, server_.Url("/c")}));
  EXPECT_EQ(OnlyRequest().HeaderCount("If-None-Match"), 0);
  EXPECT_EQ(OnlyRequest().HeaderCount("If-Modified-Since"), 0);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_FALSE(std::filesystem::exists(part_));
}

// A link at the catalogue's name is no catalogue of ours: it is replaced, never written through.
TEST_F(ConditionalDownload, ALinkAtTheNameIsReplacedNotFollowed) {
  const std::filesystem::path other = dir_ / "other";
  WriteBytes(other, "someone else's file");
  std::filesystem::create_symlink(other, path_);
  server_.ServeBytes("/c", Fresh("", "new catalogue"));
  ASSERT_TRUE(Download("/c", {"\"v1\"", "", server_.Url("/c")}));
  // A link is not counted as a catalogue being there, so no If-None-Match goes out even though the
  // address matches.
  EXPECT_EQ(OnlyRequest().HeaderCount("If-None-Match"), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(ReadBytes(path_), "new catalogue");
  EXPECT_EQ(ReadBytes(other), "someone else's file");
}

TEST_F(ConditionalDownload, HostileValidatorsAreRefused) {
  // From the caller: a line break would add a header of its own; the value is refused whole.
  WriteBytes(path_, kOld);
  server_.ServeBytes("/c", NotModified());
  // The ETag holds a CR LF and the date is 300 bytes long, so both are dropped and the request is
  // unconditional; a bare 304 to that request cannot keep the file, as in NoFileNoValidators.
  EXPECT_FALSE(Download("/c", {"\"v1\"\r\nX-Forged: 1", std::string(300, 'x'), server_.Url("/c")}));
  ASSERT_EQ(server_.RequestCount(), 1);
  EXPECT_EQ(server_.Requests()[0].HeaderCount("X-Forged"), 0);
  EXPECT_EQ(server_.Requests()[0].HeaderCount("If-None-Match"), 0);
  EXPECT_EQ(server_.Requests()[0].HeaderCount("If-Modified-Since"), 0);
  EXPECT_EQ(ReadBytes(path_), kOld);
  // A 304 answers the validators that went out, never one that was refused.
  server_.ServeBytes("/n", NotModified());
  ConditionalAnswer kept;
  // Here only the ETag is refused; kDate passes and goes out alone, so the kept validators hold
  // just the date.
  ASSERT_TRUE(Download("/n", {"\"v1\"\r\nX-Forged: 1", kDate, server_.Url("/n")}, &kept));
  EXPECT_TRUE(kept.not_modified);
  EXPECT_EQ(kept.validators, (Validators{"", kDate, server_.Url("/n")}));

  // From the server: a control byte or a byte beyond ASCII, or an overlong value.
  server_.ServeBytes("/d", Fresh("ETag: \"a\x01z\"\r\nLast-Modified: " + std::string(300, 'x') + "\r\n", "new"));
  ConditionalAnswer answer;
  // The 200 still replaces the file, but the control byte drops the ETag and the 300-byte value
  // drops the date.
  ASSERT_TRUE(Download("/d", {}, &answer));
  EXPECT_EQ(answer.validators, Validators{});
  // Non-ASCII bytes in the tag drop only the ETag; the well-formed date beside it is kept.
  server_.ServeBytes("/e", Fresh("ETag: \"\xD0\xAF\"\r\nLast-Modified: " + std::string(kDate) + "\r\n", "new"));
  ASSERT_TRUE(Download("/e", {}, &answer));
  EXPECT_EQ(answer.validators, (Validators{"", kDate, server_.Url("/e")}));
}

// A 304's own validators replace those kept: the next request sends them.
TEST_F(ConditionalDownload, ANotModifiedGivesItsOwnValidators) {
  struct Row {
    Validators sent;
    std::string headers;  // of the 304
    Validators kept;
  };
  // A later date in the 304 replaces the one sent; an ETag arrives where only a date went out; a
  // weak tag is replaced by the strong one; a 304 with no headers keeps what was sent.
  const Row rows[] = {
      {{"\"v1\"", kDate}, "ETag: \"v1\"\r\nLast-Modified: " + std::string(kLaterDate) + "\r\n", {"\"v1\"", kLaterDate}},
      {{"", kDate}, "ETag: \"v2\"\r\n", {"\"v2\"", kDate}},
      {{"W/\"v1\"", ""}, "ETag: \"v1\"\r\n", {"\"v1\"", ""}},
      {{"\"v1\"", kDate}, "", {"\"v1\"", kDate}},
      // What cannot be kept leaves none of its kind.
      {{"", kDate}, "ETag: *\r\n", {"", kDate}},
      {{"\"v1\"", kDate}, "Last-Modified: yesterday\r\n", {"\"v1\"", ""}},
  };
  // One catalogue serves every row; each row has its own route, so its answer cannot mix with
  // another row's.
  WriteBytes(path_, kOld);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const std::string route = "/r" + std::to_string(i);
    SCOPED_TRACE(route);
    server_.ServeBytes(route, NotModified(row.headers));
    ConditionalAnswer answer;
    ASSERT_TRUE(Download(route, At(row.sent, server_.Url(route)), &answer));
    EXPECT_TRUE(answer.not_modified);
    EXPECT_EQ(answer.validators, At(row.kept, server_.Url(route)));
    EXPECT_EQ(ReadBytes(path_), kOld);
  }
  // Each row made exactly one request: a 304 that can be kept is followed by no second fetch.
  EXPECT_EQ(server_.RequestCount(), static_cast<int>(std::size(rows)));
}

// Validators belong to the address that gave them: another address gets none, and its 304 cannot
// keep the catalogue the first one gave.
TEST_F(ConditionalDownload, ValidatorsGoToTheirOwnAddressOnly) {
  WriteBytes(path_, kOld);
  // These validators are tied to /a, while the requests below go to /b.
  const Validators from_a = {"\"v1\"", kDate, server_.Url("/a")};
  server_.ServeBytes("/b", NotModified("ETag: \"v1\"\r\n"));
  LogLines log;
  ConditionalAnswer answer;
  // Nothing conditional goes to /b, so the 304 there, even naming "v1", cannot keep the file, and
  // the call fails.
  EXPECT_FALSE(DownloadUpdateListIfChanged(path_, server_.Url("/b"), from_a, &answer, log.fn(), kQuick));
  EXPECT_EQ(OnlyRequest().HeaderCount("If-None-Match"), 0);
  EXPECT_EQ(OnlyRequest().HeaderCount("If-Modified-Since"), 0);
  EXPECT_EQ(ReadBytes(path_), kOld);

  // The same route now answers 200: the answer holds b's ETag and b's address, and the date from
  // /a is not carried over.
  server_.ServeBytes("/b", Fresh("ETag: \"b1\"\r\n", "catalogue of b"));
  ASSERT_TRUE(Download("/b", from_a, &answer));
  EXPECT_EQ(answer.validators, (Validators{"\"b1\"", "", server_.Url("/b")}));
  EXPECT_EQ(ReadBytes(path_), "catalogue of b");
  EXPECT_EQ(server_.Requests().back().HeaderCount("If-None-Match"), 0);
}

// A 304 that does not speak of the file here, because a redirect led elsewhere or because it names
// another entity tag, keeps nothing: the catalogue is asked once more, without validators.
TEST_F(ConditionalDownload, ANotModifiedFromElsewhereIsAskedAgainWhole) {
  struct Row {
    const char* name;
    std::string first;  // the answer at /c to the conditional request
    std::vector<std::string> paths;
    Validators kept;
  };
  // In the redirect row, /c sends to /d, whose 304 came from elsewhere; the retry repeats /c then
  // /d, giving four requests. In the other-tag row, the 304 names "v2" where "v1" was sent, giving
  // two requests to /c.
  const Row rows[] = {
      {"redirect",
       "HTTP/1.1 302 Found\r\nLocation: /d\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       {"/c", "/d", "/c", "/d"},
       {}},
      {"other tag", NotModified("ETag: \"v2\"\r\n"), {"/c", "/c"}, {"\"fresh\"", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dir_ = ScratchDir(row.name);
    path_ = dir_ / "watch.xml";
    WriteBytes(path_, kOld);
    test_support::LoopbackServer server;
    const std::string fresh = Fresh("ETag: \"fresh\"\r\n", "catalogue of now");
    server.ServeBytes("/c", row.first);
    server.ServeBytes("/d", NotModified("ETag: \"v1\"\r\n"));
    // Once the 304 is on its way, the routes give the catalogue whole.
    const size_t last = row.paths.size() / 2;
    // The lambda captures references, so server, row and fresh must outlive every request; once
    // the request count reaches last, the route that answered the last conditional request (/d or
    // /c) serves the full catalogue, and the retry gets a 200.
    server.OnRequest([&server, &row, &fresh, last] {
      if (server.RequestCount() == static_cast<int>(last)) server.ServeBytes(row.paths[last - 1], fresh);
    });
    LogLines log;
    ConditionalAnswer answer;
    ASSERT_TRUE(DownloadUpdateListIfChanged(path_, server.Url("/c"), {"\"v1\"", kDate, server.Url("/c")}, &answer,
                                            log.fn(), kQuick));
    EXPECT_FALSE(answer.not_modified);
    EXPECT_EQ(ReadBytes(path_), "catalogue of now");
    // In the redirect row, the fresh ETag came from /d rather than the address asked, and none are
    // kept; in the other-tag row, it is kept with /c's address.
    EXPECT_EQ(answer.validators, row.kept.empty() ? Validators{} : At(row.kept, server.Url("/c")));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), row.paths.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].path, row.paths[i]);
      // The first last requests carry If-None-Match, the redirected hop to /d included; the retry
      // and its hop carry none.
      EXPECT_EQ(requests[i].HeaderCount("If-None-Match"), i < last ? 1 : 0) << i;
    }
  }
}

// The server's validators are kept only when they name one version as HTTP writes it.
TEST_F(ConditionalDownload, OnlyWellFormedServerValidatorsAreKept) {
  // A single strong or weak tag is kept. A star, a list, an unquoted tag, bytes after the closing
  // quote, an unclosed quote and a repeated header all drop the ETag. Only the "Day, DD Mon YYYY
  // HH:MM:SS GMT" date form is kept, and a repeated Last-Modified is dropped even when both values
  // are equal. A bad ETag does not spoil a good date.
  const std::pair<std::string, Validators> rows[] = {
      {"ETag: \"v1\"\r\n", {"\"v1\"", ""}},
      {"ETag: W/\"v1\"\r\n", {"W/\"v1\"", ""}},
      {"ETag: *\r\n", {}},
      {"ETag: \"a\", \"b\"\r\n", {}},
      {"ETag: v1\r\n", {}},
      {"ETag: W/v1\r\n", {}},
      {"ETag: \"a\"b\r\n", {}},
      {"ETag: \"a\r\n", {}},
      {"ETag: \"a\"\r\nETag: \"a\"\r\n", {}},
      {"Last-Modified: " + std::string(kDate) + "\r\n", {"", kDate}},
      {"Last-Modified: yesterday\r\n", {}},
      {"Last-Modified: Wednesday, 21-Oct-26 07:28:00 GMT\r\n", {}},
      {"Last-Modified: " + std::string(kDate) + "\r\nLast-Modified: " + std::string(kDate) + "\r\n", {}},
      {"ETag: *\r\nLast-Modified: " + std::string(kDate) + "\r\n", {"", kDate}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& [headers, kept] = rows[i];
    const std::string route = "/v" + std::to_string(i);
    SCOPED_TRACE(headers);
    server_.ServeBytes(route, Fresh(headers, "catalogue"));
    ConditionalAnswer answer;
    // No file is at path_ and no validators are sent, so each row is a plain 200.
    ASSERT_TRUE(Download(route, {}, &answer));
    EXPECT_EQ(answer.validators, kept.empty() ? Validators{} : At(kept, server_.Url(route)));
  }
}

TEST(CleanEtag, Table) {
  // Spaces and tabs around the tag are trimmed, and an empty quoted tag is kept. The weak prefix
  // must be an upper-case W. A space, CR, LF, NUL, DEL or any non-ASCII byte inside the quotes
  // drops the tag. 254 x's plus two quotes (256 bytes) pass, while 255 x's (257 bytes) do not.
  const std::pair<std::string, std::string> rows[] = {
      {"\"v1\"", "\"v1\""},
      {" \t W/\"v1\" \t", "W/\"v1\""},
      {"\"\"", "\"\""},
      {"\"!#~\"", "\"!#~\""},
      {"*", ""},
      {"\"a\",\"b\"", ""},
      {"\"a\" \"b\"", ""},
      {"v1", ""},
      {"w/\"v1\"", ""},
      {"\"a b\"", ""},
      {"\"a\rb\"", ""},
      {"\"a\nb\"", ""},
      {std::string("\"a\0b\"", 5), ""},
      {"\"\x7F\"", ""},
      {"\"\xC3\xA9\"", ""},
      {"\"" + std::string(254, 'x') + "\"", "\"" + std::string(254, 'x') + "\""},
      {"\"" + std::string(255, 'x') + "\"", ""},
      {"", ""},
  };
  // A failing row streams its input value into the message.
  for (const auto& [value, clean] : rows) EXPECT_EQ(updatelist::CleanEtag(value), clean) << value;
}

TEST(CleanLastModified, Table) {
  // Surrounding whitespace is trimmed. Only GMT and a two-digit day are accepted. Weekday and
  // month names and every digit are checked, and trailing CR LF with more text drops the whole
  // value.
  const std::pair<std::string, std::string> rows[] = {
      {kDate, kDate},
      {std::string(" ") + kDate + "\t", kDate},
      {"Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", ""},
      {"Sun Nov  6 08:49:37 1994", ""},
      {"Sun, 06 Nov 1994 08:49:37 UTC", ""},
      {"Sun, 6 Nov 1994 08:49:37 GMT", ""},
      {"Sux, 06 Nov 1994 08:49:37 GMT", ""},
      {"Sun, 06 Nox 1994 08:49:37 GMT", ""},
      {"Sun, 06 Nov 1994 08:49:3x GMT", ""},
      {"Sun, 06 Nov 1994 08:49:37 GMT\r\nX: 1", ""},
      {"", ""},
  };
  for (const auto& [value, clean] : rows) EXPECT_EQ(updatelist::CleanLastModified(value), clean) << value;
}

TEST(ValidatorsFile, RoundTripAndDamage) {
  const std::filesystem::path dir = ScratchDir();
  const std::filesystem::path file = dir / "watch.validators";
  const std::string url = "http://127.0.0.1:1/c";
  // A file that does not exist reads as no validators.
  EXPECT_EQ(updatelist::ReadValidators(file), Validators{});
  std::string error;
  for (const Validators& v :
       {Validators{"\"v1\"", kDate, url}, Validators{"", kDate, url}, Validators{"W/\"x\"", "", url}, Validators{}}) {
    // Each set must read back equal, the all-empty set included.
    ASSERT_TRUE(updatelist::WriteValidators(file, v, &error)) << error;
    EXPECT_EQ(updatelist::ReadValidators(file), v);
  }
  // What cannot be sent is never written; validators without their address are none.
  ASSERT_TRUE(updatelist::WriteValidators(file, {"a\r\nX: 1", kDate, url}, &error));
  // The file holds three newline-ended lines: address, ETag and date; an ETag that could not be
  // sent is written as an empty line.
  EXPECT_EQ(ReadBytes(file), url + "\n\n" + std::string(kDate) + "\n");
  ASSERT_TRUE(updatelist::WriteValidators(file, {"\"v1\"", kDate, ""}, &error));
  // Without an address nothing is kept, and all three lines are written empty.
  EXPECT_EQ(ReadBytes(file), "\n\n\n");
  // A missing line, a missing final newline or an extra line gives none. A bad ETag drops only
  // that line. An address with a space, an empty address, the two-line form or 5000 bytes with no
  // newline gives none.
  const std::pair<std::string, Validators> damaged[] = {
      {url + "\n\"v1\"\n", {}},
      {url + "\n\"v1\"\n" + std::string(kDate), {}},
      {url + "\n\"v1\"\n" + std::string(kDate) + "\nmore\n", {}},
      {url + "\n\"v\x01\"\n" + std::string(kDate) + "\n", {"", kDate, url}},
      {"http://127.0.0.1/a b\n\"v1\"\n" + std::string(kDate) + "\n", {}},
      {"\n\"v1\"\n" + std::string(kDate) + "\n", {}},
      {"\"v1\"\n" + std::string(kDate) + "\n", {}},  // an earlier form, without the address
      {std::string(5000, 'x'), {}},
  };
  for (const auto& [bytes, read] : damaged) {
    WriteBytes(file, bytes);
    EXPECT_EQ(updatelist::ReadValidators(file), read) << bytes.substr(0, 40);
  }
  std::filesystem::create_directory(dir / "folder");
  // A directory at the name reads as no validators.
  EXPECT_EQ(updatelist::ReadValidators(dir / "folder"), Validators{});
}

// The validators file is read as it is written: never through a link, nor a second name.
TEST(ValidatorsFile, ReadRefusesWhatItsWritingRefuses) {
  const std::filesystem::path dir = ScratchDir();
  const std::filesystem::path real = dir / "elsewhere";
  WriteBytes(real, "http://127.0.0.1:1/c\n\"v1\"\n" + std::string(kDate) + "\n");
  // The file under its own name reads as non-empty, so the empty results below come from the link
  // and the second name.
  ASSERT_NE(updatelist::ReadValidators(real), Validators{});
  std::filesystem::create_symlink(real, dir / "link.validators");
  EXPECT_EQ(updatelist::ReadValidators(dir / "link.validators"), Validators{});
  // A hard link gives the file a second name; reading through that name also gives none.
  std::filesystem::create_hard_link(real, dir / "second.validators");
  EXPECT_EQ(updatelist::ReadValidators(dir / "second.validators"), Validators{});
}

TEST(ValidatorsFile, ReadRefusesAnotherUsersFile) {
  // Only root can give a file to another user through chown.
  ULVENOR_NEEDS_ROOT("to give the file to another user");
  const std::filesystem::path file = ScratchDir() / "watch.validators";
  WriteBytes(file, "http://127.0.0.1:1/c\n\"v1\"\n" + std::string(kDate) + "\n");
  // Owner and group are set to ids other than the test's, so the read must refuse the file.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  EXPECT_EQ(updatelist::ReadValidators(file), Validators{});
}

// What an earlier run left at the sibling's name: a stale entry of the user's own is replaced; a
// link, a folder with something in it, a file a running copy holds and another user's file are
// refused, and the catalogue there stays whole.
TEST_F(ConditionalDownload, AStaleSiblingOfTheUsersOwnIsReplaced) {
  // Computed once in the fixture's first directory, while each lambda captures by reference and so
  // sees the part_ rebound per row.
  const std::filesystem::path elsewhere = dir_ / "elsewhere";
  struct Row {
    const char* name;
    std::function<int()> plant;  // answers a descriptor to close afterwards, or -1
    bool replaced;
  };
  // Replaced: a plain stale file, one without permissions, one with a second name, an empty folder
  // and a fifo. Refused: a symlink, a folder holding a file, and a file with an exclusive flock
  // held.
  const Row rows[] = {
      {"stale file",
       [&] {
         WriteBytes(part_, "half a catalogue");
         return -1;
       },
       true},
      {"file without rights",
       [&] {
         WriteBytes(part_, "half");
         std::filesystem::permissions(part_, std::filesystem::perms::none);
         return -1;
       },
       true},
      {"file with a second name",
       [&] {
         WriteBytes(elsewhere, "kept");
         // The hard link gives part_ a second name; the entry at part_ is replaced, and the other
         // name must still read "kept".
         std::filesystem::create_hard_link(elsewhere, part_);
         return -1;
       },
       true},
      {"empty folder",
       [&] {
         std::filesystem::create_directory(part_);
         return -1;
       },
       true},
      {"fifo",
       [&] {
         ::mkfifo(part_.c_str(), 0600);
         return -1;
       },
       true},
      {"link",
       [&] {
         WriteBytes(elsewhere, "kept");
         std::filesystem::create_symlink(elsewhere, part_);
         return -1;
       },
       false},
      {"folder with a file",
       [&] {
         std::filesystem::create_directory(part_);
         WriteBytes(part_ / "x", "kept");
         return -1;
       },
       false},
      {"file a running copy holds",
       [&] {
         WriteBytes(part_, "being written");
         // The descriptor and its exclusive lock stay open through the download and are closed
         // only after the call.
         const int fd = ::open(part_.c_str(), O_RDONLY | O_CLOEXEC);
         ::flock(fd, LOCK_EX);
         return fd;
       },
       false},
  };
  // One route serves every row, and each row has its own directory.
  server_.ServeBytes("/c", Fresh("", "new catalogue"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dir_ = ScratchDir(row.name);
    path_ = dir_ / "watch.xml";
    part_ = dir_ / "watch.xml.part";
    WriteBytes(path_, kOld);
    // Runs after the catalogue is planted; a descriptor it returns is closed after the download.
    const int fd = row.plant();
    LogLines log;
    ConditionalAnswer answer;
    // With no validators every request is a plain 200, so the return value matches whether the
    // entry is replaced.
    EXPECT_EQ(DownloadUpdateListIfChanged(path_, server_.Url("/c"), {}, &answer, log.fn(), kQuick), row.replaced)
        << (log.lines.size() > 1 ? log.lines[1] : "");
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(ReadBytes(path_), row.replaced ? "new catalogue" : kOld);
    if (row.replaced) {
      // symlink_status makes a dangling link at part_ still count as existing.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(part_)));
    }
    if (std::filesystem::exists(elsewhere)) {
      EXPECT_EQ(ReadBytes(elsewhere), "kept");
    }
    // In the folder-with-a-file row, the file inside must survive the refusal.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(part_))) {
      EXPECT_EQ(ReadBytes(part_ / "x"), "kept");
    }
  }
}

TEST_F(ConditionalDownload, AnotherUsersSiblingIsRefused) {
  ULVENOR_NEEDS_ROOT("to give the file to another user");
  WriteBytes(path_, kOld);
  WriteBytes(part_, "theirs");
  // The sibling is given to another user, so the download must refuse it and leave both files as
  // they were.
  ASSERT_EQ(::chown(part_.c_str(), 65534, 65534), 0);
  server_.ServeBytes("/c", Fresh("", "new catalogue"));
  EXPECT_FALSE(Download("/c", {}));
  EXPECT_EQ(ReadBytes(path_), kOld);
  EXPECT_EQ(ReadBytes(part_), "theirs");
}

}  // namespace
}  // namespace catalogue_test
