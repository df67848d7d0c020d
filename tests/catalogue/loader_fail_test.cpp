// The catalogue loader over real files: documents it refuses, and what it never reads or prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalogue/loader.h"
#include "common/error.h"
#include "records.h"
#include "refusal.h"
#include "scratch_dir.h"

namespace catalogue_test {
namespace {

using updatelist::LoadUpdateList;
using updatelist::TUpdateRec;

std::string Doc(const std::string& body) { return "<?xml version=\"1.0\"?>\n" + body; }

// ---- Documents that raise -----------------------------------------------------------------------

struct FailCase {
  const char* name;
  Document bytes;
  std::string in_message;  // a piece the error's message must hold
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

std::string BillionLaughs(bool in_attribute) {
  std::string dtd = "<!DOCTYPE updatelist [\n<!ENTITY l0 \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    dtd += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
    dtd += "\">\n";
  }
  dtd += "]>\n";
  return Doc(dtd + (in_attribute ? "<updatelist isotime=\"&l9;\"/>"
                                 : "<updatelist><product id=\"1\"><region>&l9;</region></product></updatelist>"));
}

// `count` references to an entity of `length` bytes in the root's `isotime`, or in the `id` of as
// many products.
std::string ManyReferences(int count, int length, bool in_ids) {
  std::string body = Doc("<!DOCTYPE updatelist [<!ENTITY e \"" + std::string(length, '7') + "\">]>\n");
  if (!in_ids) {
    std::string refs;
    for (int i = 0; i < count; ++i) refs += "&e;";
    return body + "<updatelist isotime=\"" + refs + "\"/>";
  }
  body += "<updatelist isotime=\"t\">";
  for (int i = 0; i < count; ++i) body += "<product id=\"&e;\"/>";
  return body + "</updatelist>";
}

// Instructions whose targets are `count` distinct names of `length` bytes.
std::string LongNames(int count, size_t length) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "<?n" + std::to_string(i) + std::string(length, 'x') + "?>";
  return out;
}

std::vector<FailCase> FailCases() {
  return {
      {"empty_file", [] { return std::string(""); }, "line 1"},
      {"html_error_page",
       [] {
         return std::string(
             "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>Not found</body></html>");
       },
       "line 2"},
      {"well_formed_html_page", [] { return std::string("<html><body>Not found</body></html>"); }, "updatelist"},
      {"other_root", [] { return Doc("<catalogue isotime=\"x\"><product id=\"1\"/></catalogue>"); }, "catalogue"},
      {"root_differs_in_case", [] { return Doc("<UpdateList isotime=\"x\"/>"); }, "updatelist"},
      {"mismatched_tags", [] { return Doc("<updatelist>\n<product id=\"1\">\n</updatelist>\n"); }, "line 3"},
      // An undeclared prefix is no malformation: the cause named is the mismatch that follows it.
      {"namespace_error_is_not_the_cause",
       [] { return Doc("<updatelist><y:product id=\"1\"/>\n<product>\n</updatelist>\n"); }, "tag mismatch"},
      {"truncated", [] { return Doc("<updatelist isotime=\"x\"><product id=\"1\"><region>R</reg"); }, "line 2"},
      {"undeclared_entity",
       [] { return Doc("<updatelist><product id=\"1\"><region>&nope;</region></product></updatelist>"); }, "nope"},
      {"unknown_encoding",
       [] { return std::string("<?xml version=\"1.0\" encoding=\"x-no-such-encoding\"?><updatelist/>"); },
       "x-no-such-encoding"},
      {"bytes_that_are_not_utf8", [] { return Doc("<updatelist isotime=\"\xFF\xFE\"/>"); }, "line 2"},
      {"billion_laughs_in_content", [] { return BillionLaughs(false); }, "entity"},
      {"billion_laughs_in_attribute", [] { return BillionLaughs(true); }, "entity"},
      // A few KB of references that would read as hundreds of KB: malformed, before anything is read.
      {"entity_references_in_isotime_beyond_the_bound", [] { return ManyReferences(3000, 1000, false); },
       "entity references"},
      {"entity_references_in_ids_add_up", [] { return ManyReferences(70, 1000, true); }, "entity references"},
      // Each reference counts, one past the bound refused (the bound itself: bounds_test).
      {"references_to_an_empty_entity_count", [] { return ManyReferences(65537, 0, false); }, "number more than 65536"},
      // The parser's first cause is named, not the fatal error that follows it.
      {"huge_text_node",
       [] {
         return Doc("<updatelist><product id=\"1\"><region>" + std::string(10'000'001, 'x') +
                    "</region></product></updatelist>");
       },
       "a text node is larger than 10000000 bytes"},
      // A comment beyond the parser's bound is named as one, whatever its size up to the size cap.
      {"comment_past_the_bound",
       [] { return Doc("<updatelist><!--" + std::string(11 * 1024 * 1024, 'c') + "--></updatelist>"); },
       "a comment is larger than 10000000 bytes"},
      {"comment_near_the_size_cap",
       [] { return Doc("<updatelist><!--" + std::string(32 * 1024 * 1024 - 100, 'c') + "--></updatelist>"); },
       "a comment is larger than 10000000 bytes"},
      {"comment_before_the_root",
       [] { return Doc("<!--" + std::string(32 * 1024 * 1024 - 100, 'c') + "--><updatelist/>"); },
       "a comment is larger than 10000000 bytes"},
      // libxml2's bound on what it holds of the input at once is not worded as its own fault.
      {"long_names_beyond_what_the_parser_holds",
       [] { return Doc("<updatelist>" + LongNames(300, 40000) + "</updatelist>"); },
       "the parser must hold more than 10000000 bytes of the document at once"},
      // An encoding that the file's bytes do not follow is named with the line it was declared on.
      {"declared_ucs4",
       [] { return std::string("<?xml version=\"1.0\" encoding=\"ISO-10646-UCS-4\"?>\n<updatelist/>"); }, ", line 1: "},
      {"declared_ucs4_short_name",
       [] { return std::string("<?xml version=\"1.0\" encoding=\"UCS-4\"?>\n<updatelist/>"); }, ", line 1: "},
  };
}

class FailTable : public testing::TestWithParam<FailCase> {};

TEST_P(FailTable, RaisesAndLeavesTheTableAlone) {
  const FailCase& c = GetParam();
  const auto path = ScratchDir() / "Ulvenor.xml";
  const std::string message = RefusalOf(c.bytes(), path);
  EXPECT_NE(message.find(c.in_message), std::string::npos) << message;
  EXPECT_NE(message.find(path.string()), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Catalogues, FailTable, testing::ValuesIn(FailCases()),
                         [](const testing::TestParamInfo<FailCase>& info) { return info.param.name; });

// ---- External entities -------------------------------------------------------------------------

// Watches a file for any open or read; the kernel queues the event before the opening call returns.
class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& file) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS), 0);
  }
  ~OpenWatch() { ::close(fd_); }
  bool Touched() {
    char buf[4096];
    return ::read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_ = -1;
};

TEST(LoadUpdateList, ExternalEntitiesAreNeverRead) {
  const auto dir = ScratchDir();
  const auto secret = dir / "secret.txt";
  const std::string secret_text = "TOP-SECRET-CONTENT";
  WriteBytes(secret, secret_text);
  const std::string uri = "file://" + secret.string();

  const std::vector<std::string> attacks = {
      Doc("<!DOCTYPE updatelist [<!ENTITY x SYSTEM \"" + uri +
          "\">]>\n"
          "<updatelist isotime=\"t\"><product id=\"1\"><region>&x;</region><version>V</version></product>"
          "</updatelist>"),
      Doc("<!DOCTYPE updatelist [<!ENTITY x SYSTEM \"" + secret.string() +
          "\">]>\n"
          "<updatelist isotime=\"t\"><product id=\"1\"><region>&x;</region></product></updatelist>"),
      Doc("<!DOCTYPE updatelist SYSTEM \"" + uri + "\">\n<updatelist isotime=\"t\"/>"),
      Doc("<!DOCTYPE updatelist [<!ENTITY % p SYSTEM \"" + uri + "\"> %p;]>\n<updatelist isotime=\"t\"/>"),
      Doc("<!DOCTYPE updatelist [<!ENTITY x SYSTEM \"" + uri + "\">]>\n<updatelist isotime=\"&x;\"/>"),
  };
  for (const std::string& doc : attacks) {
    const auto path = dir / "Ulvenor.xml";
    WriteBytes(path, doc);
    OpenWatch watch(secret);
    std::vector<TUpdateRec> list;
    LogLines log;
    try {
      LoadUpdateList(path, list, log.fn());
    } catch (const ulvenor::Error&) {
      // Refusing the document is fine too; reading the file is not.
    }
    EXPECT_FALSE(watch.Touched()) << doc;
    for (const auto& line : log.lines) EXPECT_EQ(line.find(secret_text), std::string::npos) << doc;
    for (const auto& rec : list) {
      EXPECT_EQ(rec.Id, -1) << doc;
      EXPECT_EQ(rec.Region.find(secret_text), std::string::npos) << doc;
    }
  }
}

// ---- Quiet parser --------------------------------------------------------------------------------

// libxml2's errors go into the exception's message, never to stderr.
TEST(LoadUpdateList, ParserWritesNothingToStderr) {
  const auto dir = ScratchDir();
  const auto captured = dir / "stderr.txt";
  const int saved = ::dup(2);
  const int sink = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(sink, 0);
  ::dup2(sink, 2);
  int raised = 0;
  for (const FailCase& c : FailCases()) {
    const auto path = dir / "Ulvenor.xml";
    WriteBytes(path, c.bytes());
    std::vector<TUpdateRec> list;
    try {
      LoadUpdateList(path, list, nullptr);
    } catch (const ulvenor::Error&) {
      ++raised;
    }
  }
  // Namespace errors that do not stop the parse are not printed either.
  WriteBytes(dir / "ns.xml", Doc("<updatelist><x:product x:id=\"1\"/></updatelist>"));
  std::vector<TUpdateRec> list;
  EXPECT_TRUE(LoadUpdateList(dir / "ns.xml", list, nullptr));
  ::dup2(saved, 2);
  ::close(saved);
  ::close(sink);
  EXPECT_EQ(raised, static_cast<int>(FailCases().size()));
  EXPECT_EQ(ReadBytes(captured), "");
}

}  // namespace
}  // namespace catalogue_test
