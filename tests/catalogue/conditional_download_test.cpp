// The catalogue asked for only when it changed: the validators of the file there go out as
// If-None-Match and If-Modified-Since, a 304 keeps the file, a 200 replaces it only once its whole
// body has arrived, and the server's validators are outside input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "catalogue/download.h"
#include "catalogue/limits.h"
#include "catalogue/validators.h"
#include "records.h"
#include "scratch_dir.h"
#include "tests/support/env_guard.h"
#include "tests/support/loopback_server.h"

namespace catalogue_test {
namespace {

using updatelist::ConditionalAnswer;
using updatelist::DownloadTimeouts;
using updatelist::DownloadUpdateListIfChanged;
using updatelist::Validators;

const DownloadTimeouts kQuick{5000, 1};
constexpr char kOld[] = "catalogue of an earlier check";
constexpr char kDate[] = "Wed, 21 Oct 2026 07:28:00 GMT";

std::string NotModified(const std::string& headers = "") {
  return "HTTP/1.1 304 Not Modified\r\n" + headers + "Connection: close\r\n\r\n";
}

std::string Fresh(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

ino_t Inode(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ConditionalDownload : public testing::Test {
 protected:
  void SetUp() override {
    env_.ClearProxies();
    env_.ClearDesktop();
    dir_ = ScratchDir();
    path_ = dir_ / "watch.xml";
    part_ = dir_ / "watch.xml.part";
  }

  bool Download(const std::string& route, const Validators& previous, ConditionalAnswer* answer = nullptr) {
    ConditionalAnswer ignored;
    return DownloadUpdateListIfChanged(path_, server_.Url(route), previous, answer ? answer : &ignored, log_.fn(),
                                       kQuick);
  }

  test_support::LoopbackServer::Request OnlyRequest() const {
    const auto requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? test_support::LoopbackServer::Request{} : requests.back();
  }

  test_support::EnvGuard env_;
  test_support::LoopbackServer server_;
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
  };
  const Row rows[] = {
      {"etag", {"\"v1\"", ""}, "\"v1\"", ""},
      {"last_modified", {"", kDate}, "", kDate},
      {"both", {"W/\"v1\"", kDate}, "W/\"v1\"", kDate},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dir_ = ScratchDir(row.name);
    path_ = dir_ / "watch.xml";
    WriteBytes(path_, kOld);
    const ino_t inode = Inode(path_);
    test_support::LoopbackServer server;
    server.ServeBytes("/c", NotModified("ETag: \"v1\"\r\n"));
    ConditionalAnswer answer;
    LogLines log;
    ASSERT_TRUE(DownloadUpdateListIfChanged(path_, server.Url("/c"), row.previous, &answer, log.fn(), kQuick))
        << (log.lines.size() > 1 ? log.lines[1] : "");
    EXPECT_TRUE(answer.not_modified);
    EXPECT_EQ(answer.validators, row.previous);
    EXPECT_EQ(ReadBytes(path_), kOld);
    EXPECT_EQ(Inode(path_), inode);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "watch.xml.part"));
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Start download xml " + path_.string() + "...", "Download xml finished"}));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("If-None-Match"), row.if_none_match);
    EXPECT_EQ(requests[0].Header("If-Modified-Since"), row.if_modified_since);
    EXPECT_EQ(requests[0].HeaderCount("If-None-Match") + requests[0].HeaderCount("If-Modified-Since"),
              (row.if_none_match[0] ? 1 : 0) + (row.if_modified_since[0] ? 1 : 0));
  }
}

TEST_F(ConditionalDownload, AChangedCatalogueReplacesTheFile) {
  WriteBytes(path_, kOld);
  server_.ServeBytes("/c", Fresh("ETag:  \"v2\" \r\nLast-Modified: " + std::string(kDate) + "\r\n", "new catalogue"));
  ConditionalAnswer answer;
  ASSERT_TRUE(Download("/c", {"\"v1\"", ""}, &answer));
  EXPECT_FALSE(answer.not_modified);
  EXPECT_EQ(answer.validators, (Validators{"\"v2\"", kDate}));
  EXPECT_EQ(ReadBytes(path_), "new catalogue");
  EXPECT_FALSE(std::filesystem::exists(part_));
  EXPECT_EQ(OnlyRequest().Header("If-None-Match"), "\"v1\"");
}

TEST_F(ConditionalDownload, AServerWithoutValidatorsGivesNone) {
  ConditionalAnswer answer;
  ASSERT_TRUE(Download("/ok", {}, &answer));
  EXPECT_EQ(answer.validators, Validators{});
  EXPECT_EQ(ReadBytes(path_), test_support::kCatalogueBody);
  EXPECT_EQ(OnlyRequest().HeaderCount("If-None-Match"), 0);
  EXPECT_EQ(OnlyRequest().HeaderCount("If-Modified-Since"), 0);
}

// Whatever ends a download that brings a new catalogue, the one there stays whole.
TEST_F(ConditionalDownload, AFailedDownloadKeepsTheFileThere) {
  const std::string over_cap = "/big/" + std::to_string(updatelist::MaxCatalogueBytes() + 1);
  for (const std::string route : {"/cut", "/status/500", "/status/404", over_cap.c_str(), "/hop/16"}) {
    SCOPED_TRACE(route);
    WriteBytes(path_, kOld);
    LogLines log;
    ConditionalAnswer answer;
    EXPECT_FALSE(DownloadUpdateListIfChanged(path_, server_.Url(route), {"\"v1\"", ""}, &answer, log.fn(), kQuick));
    EXPECT_EQ(ReadBytes(path_), kOld);
    EXPECT_FALSE(std::filesystem::exists(part_));
    EXPECT_EQ(log.lines.size(), 3u);
  }
}

// Validators name the version of a file that is there; a 304 to a request that sent none names
// nothing and fails.
TEST_F(ConditionalDownload, NoFileNoValidators) {
  server_.ServeBytes("/c", NotModified());
  EXPECT_FALSE(Download("/c", {"\"v1\"", kDate}));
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
  ASSERT_TRUE(Download("/c", {"\"v1\"", ""}));
  EXPECT_EQ(OnlyRequest().HeaderCount("If-None-Match"), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(ReadBytes(path_), "new catalogue");
  EXPECT_EQ(ReadBytes(other), "someone else's file");
}

TEST_F(ConditionalDownload, HostileValidatorsAreRefused) {
  // From the caller: a line break would add a header of its own; the value is refused whole.
  WriteBytes(path_, kOld);
  server_.ServeBytes("/c", NotModified());
  EXPECT_FALSE(Download("/c", {"\"v1\"\r\nX-Forged: 1", std::string(300, 'x')}));
  ASSERT_EQ(server_.RequestCount(), 1);
  EXPECT_EQ(server_.Requests()[0].HeaderCount("X-Forged"), 0);
  EXPECT_EQ(server_.Requests()[0].HeaderCount("If-None-Match"), 0);
  EXPECT_EQ(server_.Requests()[0].HeaderCount("If-Modified-Since"), 0);
  EXPECT_EQ(ReadBytes(path_), kOld);
  // A 304 answers the validators that went out, never one that was refused.
  server_.ServeBytes("/n", NotModified());
  ConditionalAnswer kept;
  ASSERT_TRUE(Download("/n", {"\"v1\"\r\nX-Forged: 1", kDate}, &kept));
  EXPECT_TRUE(kept.not_modified);
  EXPECT_EQ(kept.validators, (Validators{"", kDate}));

  // From the server: a control byte or a byte beyond ASCII, or an overlong value.
  server_.ServeBytes("/d", Fresh("ETag: \"a\x01z\"\r\nLast-Modified: " + std::string(300, 'x') + "\r\n", "new"));
  ConditionalAnswer answer;
  ASSERT_TRUE(Download("/d", {}, &answer));
  EXPECT_EQ(answer.validators, Validators{});
  server_.ServeBytes("/e", Fresh("ETag: \"\xD0\xAF\"\r\nLast-Modified: " + std::string(256, 'y') + "\r\n", "new"));
  ASSERT_TRUE(Download("/e", {}, &answer));
  EXPECT_EQ(answer.validators, (Validators{"", std::string(256, 'y')}));
}

TEST(CleanValidator, Table) {
  const std::pair<std::string, std::string> rows[] = {
      {"\"v1\"", "\"v1\""},
      {" \t W/\"v1\" \t", "W/\"v1\""},
      {kDate, kDate},
      {"a\rb", ""},
      {"a\nb", ""},
      {std::string("a\0b", 3), ""},
      {"\x7F", ""},
      {"\xC3\xA9", ""},
      {std::string(256, 'x'), std::string(256, 'x')},
      {std::string(257, 'x'), ""},
      {"", ""},
  };
  for (const auto& [value, clean] : rows) EXPECT_EQ(updatelist::CleanValidator(value), clean) << value;
}

TEST(ValidatorsFile, RoundTripAndDamage) {
  const std::filesystem::path dir = ScratchDir();
  const std::filesystem::path file = dir / "watch.validators";
  EXPECT_EQ(updatelist::ReadValidators(file), Validators{});
  std::string error;
  for (const Validators& v :
       {Validators{"\"v1\"", kDate}, Validators{"", kDate}, Validators{"W/\"x\"", ""}, Validators{}}) {
    ASSERT_TRUE(updatelist::WriteValidators(file, v, &error)) << error;
    EXPECT_EQ(updatelist::ReadValidators(file), v);
  }
  // What cannot be sent is never written.
  ASSERT_TRUE(updatelist::WriteValidators(file, {"a\r\nX: 1", kDate}, &error));
  EXPECT_EQ(ReadBytes(file), "\n" + std::string(kDate) + "\n");
  const std::pair<std::string, Validators> damaged[] = {
      {"\"v1\"\n", {}},
      {"\"v1\"\n" + std::string(kDate), {}},
      {"\"v1\"\n" + std::string(kDate) + "\nmore\n", {}},
      {"\"v\x01\"\n" + std::string(kDate) + "\n", {"", kDate}},
      {std::string(2000, 'x'), {}},
  };
  for (const auto& [bytes, read] : damaged) {
    WriteBytes(file, bytes);
    EXPECT_EQ(updatelist::ReadValidators(file), read) << bytes.substr(0, 40);
  }
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(updatelist::ReadValidators(dir / "folder"), Validators{});
}

}  // namespace
}  // namespace catalogue_test
