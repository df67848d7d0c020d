// The loader's bounds: documents that would cost too much are refused whatever they hold, files that
// cannot be had answer false with the reason in the log, and a stop ends a load as it is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/expansion.h"
#include "catalogue/limits.h"
#include "catalogue/loader.h"
#include "common/error.h"
#include "platform/files/files.h"
#include "records.h"
#include "refusal.h"
#include "scratch_dir.h"

namespace catalogue_test {
namespace {

using updatelist::LoadUpdateList;
using updatelist::TUpdateRec;

std::string Doc(const std::string& body) { return "<?xml version=\"1.0\"?>\n" + body; }

std::string Repeat(const std::string& piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string Attributes(int count, const std::string& quote = "\"") {
  std::string out;
  for (int i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=" + quote + quote;
  return out;
}

std::string Namespaces(int count, const std::string& prefix = "n") {
  std::string out;
  for (int i = 0; i < count; ++i) out += " xmlns:" + prefix + std::to_string(i) + "=\"urn:n\"";
  return out;
}

// A document whose DOCTYPE's internal subset, from its '[' to the declaration's '>', is `bytes`
// long, after a comment that moves it `before` bytes into the file (the reader hands the parser
// 64 KiB at a time, so the subset falls across reads); its text is a comment or an entity.
std::string WithSubset(size_t bytes, size_t before, bool entity) {
  const std::string open = entity ? "[<!ENTITY e \"" : "[<!--";
  const std::string close = entity ? "\">\n] >" : "-->]>";
  const std::string prefix = before > 0 ? "<!--" + std::string(before - 7, 'p') + "-->" : "";
  return Doc(prefix + "<!DOCTYPE updatelist " + open + std::string(bytes - open.size() - close.size(), 's') + close +
             "<updatelist/>");
}

// Empty elements of `count` distinct names, n1 to n<count>.
std::string DistinctNames(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "<n" + std::to_string(i) + "/>";
  return out;
}

// An attribute list declaration that gives entries `count` attributes by default.
std::string AttributeDefaults(int count) {
  std::string out = "<!ATTLIST product";
  for (int i = 0; i < count; ++i) out += " d" + std::to_string(i) + " CDATA 'v'";
  return out;
}

// The start of a catalogue whose `count` entries each take their id from one entity.
std::string ReferencedIds(int count) {
  std::string out = "<!DOCTYPE updatelist [<!ENTITY n \"7\">]><updatelist isotime=\"t\">";
  for (int i = 0; i < count; ++i) out += "<product id=\"&n;\"/>";
  return out;
}

// ---- Refused as malformed ------------------------------------------------------------------------

struct BoundCase {
  const char* name;
  Document bytes;
  std::string in_message;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

std::vector<BoundCase> BoundCases() {
  return {
      {"attribute_flood_on_an_entry",
       [] { return Doc("<updatelist><product id=\"1\"" + Attributes(100000) + "/></updatelist>"); },
       "more than 56 attributes"},
      {"attribute_flood_on_an_ignored_element",
       [] { return Doc("<updatelist><x" + Attributes(2000) + "/></updatelist>"); }, "more than 56 attributes"},
      {"attributes_added_by_the_dtd",
       [] {
         return Doc("<!DOCTYPE updatelist [" + AttributeDefaults(100) +
                    ">]><updatelist><product id=\"1\"/></updatelist>");
       },
       "more than 56 attributes"},
      {"attribute_flood_in_an_entity",
       [] {
         return Doc("<!DOCTYPE updatelist [<!ENTITY e \"<x" + Attributes(3000, "'") +
                    "/>\">]><updatelist>&e;</updatelist>");
       },
       "more than 56 attributes"},
      {"namespace_flood", [] { return Doc("<updatelist><x" + Namespaces(1000) + "/></updatelist>"); },
       "namespace declarations"},
      // One past each exact bound (the bound itself: AtTheBoundTable).
      {"namespaces_one_past", [] { return Doc("<updatelist><x" + Namespaces(81) + "/></updatelist>"); },
       "more than 80 namespace declarations"},
      {"namespaces_in_scope_one_past",
       [] { return Doc("<updatelist" + Namespaces(40) + "><x" + Namespaces(41, "m") + "/></updatelist>"); },
       "more than 80 namespace declarations"},
      {"namespaces_in_an_entity_one_past",
       [] {
         return Doc("<!DOCTYPE updatelist [<!ENTITY e '<x" + Namespaces(81) + "/>'>]><updatelist>&e;</updatelist>");
       },
       "more than 80 namespace declarations"},
      {"attributes_one_past", [] { return Doc("<updatelist><x" + Attributes(57) + "/></updatelist>"); },
       "more than 56 attributes"},
      // The root's name and 100,000 more.
      {"distinct_names", [] { return Doc("<updatelist>" + DistinctNames(100000) + "</updatelist>"); },
       "distinct names"},
      {"large_document_type_declaration",
       [] { return Doc("<!DOCTYPE updatelist [<!--" + std::string(70000, 'c') + "-->]><updatelist/>"); },
       "document type declaration"},
      {"doctype_subset_one_past", [] { return WithSubset(65537, 0, false); },
       "internal subset of the document type declaration"},
      {"doctype_subset_one_past_across_reads", [] { return WithSubset(65537, 40000, false); },
       "larger than 65536 bytes"},
      {"doctype_entity_one_past", [] { return WithSubset(65537, 0, true); }, "larger than 65536 bytes"},
      {"doctype_entity_one_past_across_reads", [] { return WithSubset(65537, 65500, true); },
       "larger than 65536 bytes"},
      // Never closed: refused as it is read, long before the parser reaches the file's end.
      {"doctype_subset_never_closed",
       [] { return Doc("<!DOCTYPE updatelist [" + Repeat("<!-- c -->", 30000) + "<!ENTITY e \"x\">"); },
       "larger than 65536 bytes"},
      {"too_many_entries", [] { return Doc("<updatelist>" + Repeat("<product/>", 500001) + "</updatelist>"); },
       "more than 500000 entries"},
      // libxml2's bound on one text node holds wherever the text stands.
      {"huge_text_in_an_ignored_element",
       [] { return Doc("<updatelist><x>" + std::string(10'000'001, 'x') + "</x></updatelist>"); },
       "a text node is larger than 10000000 bytes"},
      // References alone beyond the bound refuse a value before a node is built for each.
      {"references_in_one_value",
       [] {
         return Doc("<!DOCTYPE updatelist [<!ENTITY e \"\">]><updatelist><product id=\"" + Repeat("&e;", 100000) +
                    "\"/></updatelist>");
       },
       "entity references"},
  };
}

class BoundTable : public testing::TestWithParam<BoundCase> {};

TEST_P(BoundTable, RefusedAsMalformed) {
  const BoundCase& c = GetParam();
  const auto path = ScratchDir() / "Ulvenor.xml";
  const std::string message = RefusalOf(c.bytes(), path);
  EXPECT_NE(message.find(c.in_message), std::string::npos) << message;
  EXPECT_NE(message.find("Malformed catalogue \"" + path.string() + "\""), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Catalogues, BoundTable, testing::ValuesIn(BoundCases()),
                         [](const testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

// Each exact bound holds at the bound itself: the document loads (one past it: BoundTable).
struct AtTheBoundCase {
  const char* name;
  Document bytes;
  size_t entries;
};

void PrintTo(const AtTheBoundCase& c, std::ostream* os) { *os << c.name; }

std::vector<AtTheBoundCase> AtTheBoundCases() {
  return {
      {"entries", [] { return Doc("<updatelist>" + Repeat("<product/>", 500000) + "</updatelist>"); }, 500000},
      {"namespaces", [] { return Doc("<updatelist><x" + Namespaces(80) + "/></updatelist>"); }, 0},
      {"doctype_subset", [] { return WithSubset(65536, 0, false); }, 0},
      {"doctype_subset_across_reads", [] { return WithSubset(65536, 40000, false); }, 0},
      {"doctype_entity", [] { return WithSubset(65536, 0, true); }, 0},
      {"doctype_entity_across_reads", [] { return WithSubset(65536, 65500, true); }, 0},
      {"namespaces_in_scope",
       [] { return Doc("<updatelist" + Namespaces(40) + "><x" + Namespaces(40, "m") + "/></updatelist>"); }, 0},
      {"namespaces_in_an_entity",
       [] {
         return Doc("<!DOCTYPE updatelist [<!ENTITY e '<x" + Namespaces(80) + "/>'>]><updatelist>&e;</updatelist>");
       },
       0},
      {"attributes", [] { return Doc("<updatelist><x" + Attributes(56) + "/></updatelist>"); }, 0},
      {"distinct_names", [] { return Doc("<updatelist>" + DistinctNames(99999) + "</updatelist>"); }, 0},
      // A reference costs what it expands to: 3,121 one-byte ids are 3 KB.
      {"references_in_ids", [] { return Doc(ReferencedIds(3121) + "</updatelist>"); }, 3121},
      {"references_to_an_empty_entity",
       [] {
         return Doc("<!DOCTYPE updatelist [<!ENTITY e \"\">]><updatelist isotime=\"" + Repeat("&e;", 65536) + "\"/>");
       },
       0},
  };
}

class AtTheBoundTable : public testing::TestWithParam<AtTheBoundCase> {};

TEST_P(AtTheBoundTable, Loads) {
  const AtTheBoundCase& c = GetParam();
  const auto path = ScratchDir() / "Ulvenor.xml";
  WriteBytes(path, c.bytes());
  std::vector<TUpdateRec> list;
  LogLines log;
  EXPECT_TRUE(LoadUpdateList(path, list, log.fn()));
  EXPECT_EQ(list.size(), c.entries);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), "XML loaded.");
}

INSTANTIATE_TEST_SUITE_P(Catalogues, AtTheBoundTable, testing::ValuesIn(AtTheBoundCases()),
                         [](const testing::TestParamInfo<AtTheBoundCase>& info) { return info.param.name; });

// What the bounds leave alone reads as before: the most attributes an element may have, what an
// unreadable text element goes on to hold, the first of several matching attributes.
TEST(LoadBounds, WithinTheBoundsReadsAsBefore) {
  const auto path = ScratchDir() / "Ulvenor.xml";
  WriteBytes(path, Doc("<updatelist isotime=\"t\" n:isotime=\"second\" xmlns:n=\"urn:n\"" + Attributes(50) +
                       ">"
                       "<product" +
                       Attributes(55) +
                       " id=\"7\"><region>R</region></product>"
                       "<product xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" a:id=\"8\" b:id=\"9\"><region>" +
                       Repeat("<!--c--><x><y/></x>text", 1000) +
                       "</region></product>"
                       "<other" +
                       Attributes(56) + ">" + Repeat("<!--c-->", 1000) +
                       "</other>"
                       "<product id=\"10\"><url> <![CDATA[u]]> </url></product>"
                       "</updatelist>"));
  std::vector<TUpdateRec> list;
  LogLines log;
  ASSERT_TRUE(LoadUpdateList(path, list, log.fn()));
  EXPECT_EQ(list, (std::vector<TUpdateRec>{{7, "R", "", "", ""}, {-1, "", "", "", ""}, {10, "", "", "u", ""}}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Loading xml: " + path.string(), "t", "XML loaded."}));
}

// ---- Parameter entities ----------------------------------------------------------------------------

// A parameter entity whose text is a comment of `length` bytes, referenced `count` times in the
// internal subset (each after a declaration: libxml2 2.9 takes no reference right after another).
std::string CommentEntityUsed(size_t length, int count) {
  return Doc("<!DOCTYPE updatelist [<!ENTITY % c \"<!--" + std::string(length - 7, 'c') + "-->\">" +
             Repeat("%c;<!---->", static_cast<size_t>(count)) + "]><updatelist isotime=\"t\"/>");
}

// Each reference to a parameter entity parses its text again: the references count against the
// entity budget, and a document type declaration within its size bound cannot cost seconds.
TEST(LoadBounds, ParameterEntitiesCountAgainstTheEntityBudget) {
  const auto path = ScratchDir() / "Ulvenor.xml";
  // An entity that declares a 30,000-byte entity, referenced until the subset is 64 KB.
  const std::string head = "<!DOCTYPE updatelist [<!ENTITY % a \"<!ENTITY x '" + std::string(30000, 'A') + "'>\">";
  const std::string tail = "]><updatelist isotime=\"t\"/>";
  const size_t references = (65536 - (head.size() - 21) - 3) / 3;
  const std::string flood = Doc(head + Repeat("%a;", references) + tail);
  ASSERT_GT(flood.size(), 64000u);
  const std::string message = RefusalOf(flood, path);
  EXPECT_EQ(message, "Malformed catalogue \"" + path.string() + "\", line 2: " + updatelist::TooMuchExpansionReason())
      << message;

  // The budget holds at its value: 8 references to 8 KiB load, one byte more is refused.
  WriteBytes(path, CommentEntityUsed(8192, 8));
  std::vector<TUpdateRec> list;
  EXPECT_TRUE(LoadUpdateList(path, list, nullptr));
  EXPECT_NE(RefusalOf(CommentEntityUsed(8193, 8), path).find("entity references"), std::string::npos);
}

// ---- Files that cannot be had ---------------------------------------------------------------------

// The reason is logged before "XML loaded."; the caller answers as for a missing file.
void ExpectCannotBeHad(const std::filesystem::path& path, const std::string& reason) {
  const std::vector<TUpdateRec> before = {{42, "old", "1", "u", "i"}};
  std::vector<TUpdateRec> list = before;
  LogLines log;
  updatelist::Absence absence = updatelist::Absence::kFolder;
  EXPECT_FALSE(LoadUpdateList(path, list, log.fn(), {}, &absence)) << path;
  EXPECT_EQ(absence, updatelist::Absence::kNone) << path;  // a file that is there
  EXPECT_EQ(list, before);
  ASSERT_EQ(log.lines.size(), 2u) << path;
  EXPECT_EQ(log.lines[0], "Cannot read file \"" + path.string() + "\". " + reason);
  EXPECT_EQ(log.lines[1], "XML loaded.");
}

TEST(LoadBounds, FilesThatCannotBeReadAreNoCatalogue) {
  const auto dir = ScratchDir();
  // Beyond the size cap: a sparse file, refused before a byte is read; at the cap it is read.
  const auto big = dir / "big.xml";
  WriteBytes(big, "");
  std::filesystem::resize_file(big, updatelist::MaxCatalogueBytes() + 1);
  ExpectCannotBeHad(big, updatelist::TooLargeMessage());
  // The kernel answers EIO for the unmapped first page of a process's memory.
  ExpectCannotBeHad("/proc/self/mem", "Input/output error");
  const auto fifo = dir / "fifo.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ExpectCannotBeHad(fifo, "It is not a regular file.");
}

// A file whose Stat states `stated_size` bytes while its reads give all of `bytes`: one that grows
// after it was opened and stated.
class GrowingFiles : public platform::FileSource {
 public:
  GrowingFiles(std::string bytes, int64_t stated_size) : bytes_(std::move(bytes)), stated_size_(stated_size) {}

  std::unique_ptr<platform::ReadableFile> Open(const std::filesystem::path&, int*) override {
    return std::make_unique<File>(*this);
  }
  bool EntryExists(const std::filesystem::path&, int*) override { return true; }
  bool ListFolder(const std::filesystem::path&, std::vector<std::string>*, platform::FolderListing* listing) override {
    listing->error = EIO;
    return false;
  }
  bool FileSystemLabel(const std::filesystem::path&, unsigned, unsigned, std::string* label, int*) override {
    label->clear();
    return true;
  }

 private:
  class File : public platform::ReadableFile {
   public:
    explicit File(const GrowingFiles& files) : files_(files) {}
    bool Stat(platform::FileFacts* facts, int*) override {
      *facts = {true, false, files_.stated_size_};
      return true;
    }
    int64_t ReadAt(uint64_t offset, void* dst, size_t n, int*) override {
      if (offset >= files_.bytes_.size()) return 0;
      const size_t count = std::min(n, files_.bytes_.size() - static_cast<size_t>(offset));
      std::memcpy(dst, files_.bytes_.data() + offset, count);
      return static_cast<int64_t>(count);
    }

   private:
    const GrowingFiles& files_;
  };

  std::string bytes_;
  int64_t stated_size_;
};

// The size cap holds at its very value: a catalogue of exactly the cap is read, one byte more is
// not, whether the size is stated when the file is opened or only seen as it is read (a file that
// grows meanwhile). A small cap stands for the build's.
TEST(LoadBounds, SizeCapHoldsAtItsValue) {
  const std::string catalogue = Doc("<updatelist isotime=\"t\"><product id=\"7\"/></updatelist>");
  const int64_t size = static_cast<int64_t>(catalogue.size());
  const auto path = ScratchDir() / "Ulvenor.xml";
  WriteBytes(path, catalogue);
  struct Case {
    const char* name;
    platform::FileSource* files;  // null: the file on disk
    int64_t cap;
    bool loaded;
  };
  GrowingFiles grows_to_size(catalogue, 10);
  const Case cases[] = {
      {"stated size at the cap", nullptr, size, true},
      {"stated size one byte past the cap", nullptr, size - 1, false},
      {"grows to the cap while read", &grows_to_size, size, true},
      {"grows one byte past the cap while read", &grows_to_size, size - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TUpdateRec> list;
    LogLines log;
    platform::FileSource& files = c.files != nullptr ? *c.files : platform::FileSource::System();
    EXPECT_EQ(LoadUpdateList(path, list, log.fn(), {}, files, c.cap), c.loaded);
    if (c.loaded) {
      EXPECT_EQ(list, (std::vector<TUpdateRec>{{7, "", "", "", ""}}));
      EXPECT_EQ(log.lines, (std::vector<std::string>{"Loading xml: " + path.string(), "t", "XML loaded."}));
    } else {
      EXPECT_EQ(list, std::vector<TUpdateRec>{});
      EXPECT_EQ(log.lines, (std::vector<std::string>{
                               "Cannot read file \"" + path.string() + "\". " + updatelist::TooLargeMessage(c.cap),
                               "XML loaded."}));
    }
  }
}

// At the build's own cap a file is handed to the parser (a sparse file of zeros: not well-formed).
TEST(LoadBounds, FileAtTheBuildsCapIsParsed) {
  const auto path = ScratchDir() / "Ulvenor.xml";
  WriteBytes(path, "");
  std::filesystem::resize_file(path, updatelist::MaxCatalogueBytes());
  std::vector<TUpdateRec> list;
  try {
    LoadUpdateList(path, list, nullptr);
    ADD_FAILURE() << "no error raised";
  } catch (const ulvenor::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Malformed catalogue", 0), 0u) << e.what();
  }
}

TEST(LoadBounds, TooManyOpenFilesIsNoCatalogue) {
  // The sanitizers' runtime needs descriptors of its own at the very call under test (its checks
  // and its symbolizer): with none left it reports on itself, not on the loader.
  if (std::getenv("ASAN_OPTIONS") != nullptr) GTEST_SKIP() << "no descriptors left for the sanitizer runtime";
  const auto path = ScratchDir() / "Ulvenor.xml";
  WriteBytes(path, Doc("<updatelist/>"));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  std::vector<TUpdateRec> list;
  LogLines log;
  const bool loaded = LoadUpdateList(path, list, log.fn());
  for (const int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Cannot read file \"" + path.string() + "\". Too many open files",
                                                 "XML loaded."}));
}

// ---- Stopped ----------------------------------------------------------------------------------------

TEST(LoadBounds, StopIsAskedWhileTheFileIsReadAndEndsTheLoad) {
  const auto path = ScratchDir() / "Ulvenor.xml";
  WriteBytes(path, Doc("<updatelist>" + Repeat("<product id=\"1\"><region>Region</region></product>", 40000) +
                       "</updatelist>"));  // 2 MB
  const size_t size = std::filesystem::file_size(path);

  // Asked at least once per 64 KiB read.
  int asked = 0;
  std::vector<TUpdateRec> list;
  ASSERT_TRUE(LoadUpdateList(path, list, nullptr, [&] {
    ++asked;
    return false;
  }));
  EXPECT_GE(static_cast<size_t>(asked), size / (64 * 1024));

  // A stop in the middle ends the load with an error; the table is left alone.
  const std::vector<TUpdateRec> before = {{42, "old", "1", "u", "i"}};
  list = before;
  std::atomic<int> calls{0};
  LogLines log;
  try {
    LoadUpdateList(path, list, log.fn(), [&] { return ++calls > 5; });
    FAIL() << "not stopped";
  } catch (const ulvenor::Error& e) {
    EXPECT_NE(std::string(e.what()).find("stopped"), std::string::npos) << e.what();
  }
  EXPECT_EQ(calls.load(), 6);
  EXPECT_EQ(list, before);
  EXPECT_EQ(log.lines, std::vector<std::string>{"XML loaded."});
}

}  // namespace
}  // namespace catalogue_test
