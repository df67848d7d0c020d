// The catalogue loader over real files: what each document yields in the table and in the log.
#include "catalogue/loader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include "common/error.h"
#include "records.h"
#include "scratch_dir.h"
#include "tests/support/test_locale.h"
#include "text_encode.h"

namespace catalogue_test {
namespace {

using updatelist::LoadUpdateList;
using updatelist::TUpdateRec;

// ---- Documents that load ------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  Document bytes;
  std::string isotime;  // the log line after "Loading xml: "
  std::vector<TUpdateRec> records;
  // The row is about letters compared (names in their cases, encoding names, entity names, ids
  // with letters): it is loaded again under Turkic locales. The other rows compare the same names
  // as the first.
  bool letters = false;
};

constexpr bool kLetters = true;

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

std::string Doc(const std::string& body) { return "<?xml version=\"1.0\"?>\n" + body; }

// Russian text present in every character set under test.
const std::string kRussian = "Россия Ёж";

std::string EncodedCatalogue(const std::string& declaration) {
  return declaration + "<updatelist isotime=\"t\"><product id=\"10\"><region>" + kRussian +
         "</region><version>2.0</version></product></updatelist>";
}

const std::vector<TUpdateRec> kEncodedRecords = {{10, kRussian, "2.0", "", ""}};

std::vector<LoadCase> LoadCases() {
  return {
      {"entries_are_the_roots_direct_product_children",
       [] {
         return Doc(
             "<updatelist isotime=\"2024-05-01T10:00:00\">\n"
             "  <product id=\"1\"><region>A</region><version>1.0</version><url>http://a/</url>"
             "<infourl>http://a/i</infourl></product>\n"
             "  <!-- between -->\n"
             "  <other><product id=\"99\"><region>nested</region></product></other>\n"
             "  <product id=\"2\"><region>B</region></product>\n"
             "  <?pi data?>\n"
             "  text between\n"
             "  <product id=\"3\"><region>C</region></product>\n"
             "</updatelist>\n");
       },
       "2024-05-01T10:00:00",
       {{1, "A", "1.0", "http://a/", "http://a/i"}, {2, "B", "", "", ""}, {3, "C", "", "", ""}},
       kLetters},
      // Defaults of the internal DTD apply, as XML 1.0 says: an entry without `id` takes the
      // default, the root a default `isotime`; a value given wins.
      {"dtd_defaults_apply",
       [] {
         return Doc(
             "<!DOCTYPE updatelist [<!ATTLIST product id CDATA \"1234\">"
             "<!ATTLIST updatelist isotime CDATA \"2024-01-01T00:00:00\">]>\n"
             "<updatelist><product><region>A</region></product><product id=\"5\"><region>B</region></product>"
             "</updatelist>");
       },
       "2024-01-01T00:00:00",
       {{1234, "A", "", "", ""}, {5, "B", "", "", ""}},
       kLetters},
      // A name that starts with ':' (which libxml2 cannot split) matches by the part after it, for the
      // entries, their texts and their attributes alike.
      {"names_starting_with_a_colon",
       [] {
         return Doc(
             "<updatelist :isotime=\"t\"><:product :id=\"6\"><:region>R</:region><:url>u</:url></:product>"
             "</updatelist>");
       },
       "t",
       {{6, "R", "", "u", ""}},
       kLetters},
      {"id_minus_one_reads_as_is",
       [] {
         return Doc(
             "<updatelist isotime=\"x\"><product id=\"-1\"><region>X</region><url>U</url></product></updatelist>");
       },
       "x",
       {{-1, "X", "", "U", ""}}},
      {"element_order_does_not_matter",
       [] {
         return Doc(
             "<updatelist isotime=\"x\"><product id=\"4\"><infourl>I</infourl><url>U</url><version>V</version>"
             "<region>R</region></product></updatelist>");
       },
       "x",
       {{4, "R", "V", "U", "I"}}},
      {"cdata_and_references_are_decoded",
       [] {
         return Doc(
             "<updatelist isotime=\"a&amp;b\"><product id=\"5\"><region><![CDATA[Россия & <Co>]]></region>"
             "<version>1&#46;0 &amp; &lt;2&gt; &#x420;</version><url>http://h/?a=1&amp;b=2</url>"
             "<infourl><![CDATA[]]></infourl></product></updatelist>");
       },
       "a&b",
       {{5, "Россия & <Co>", "1.0 & <2> Р", "http://h/?a=1&b=2", ""}},
       kLetters},
      {"empty_and_blank_elements_read_empty",
       [] {
         return Doc(
             "<updatelist isotime=\"x\"><product id=\"6\"><region/><version></version><url> \n\t </url>"
             "<infourl>I</infourl></product></updatelist>");
       },
       "x",
       {{6, "", "", "", "I"}}},
      {"text_is_not_trimmed",
       [] {
         return Doc(
             "<updatelist isotime=\" spaced \"><product id=\"7\"><region>  Spaced  </region>"
             "<version>\n  2.0\n</version></product></updatelist>");
       },
       " spaced ",
       {{7, "  Spaced  ", "\n  2.0\n", "", ""}}},
      {"first_of_repeated_elements_is_used",
       [] {
         return Doc(
             "<updatelist isotime=\"x\"><product id=\"8\" id2=\"9\"><url>first</url><url>second</url>"
             "<region>R</region><region>R2</region></product></updatelist>");
       },
       "x",
       {{8, "R", "", "first", ""}}},
      {"missing_elements_read_empty",
       [] {
         return Doc(
             "<updatelist isotime=\"x\"><product id=\"9\"><version>V</version></product><product id=\"10\"/>"
             "</updatelist>");
       },
       "x",
       {{9, "", "V", "", ""}, {10, "", "", "", ""}}},
      {"element_holding_an_element_makes_the_entry_unreadable",
       [] {
         return Doc(
             "<updatelist isotime=\"x\"><product id=\"11\"><region>R</region><version>1<b>2</b></version>"
             "<url>U</url><infourl>I</infourl></product><product id=\"12\"><region>next</region></product>"
             "</updatelist>");
       },
       "x",
       {{-1, "R", "", "", ""}, {12, "next", "", "", ""}}},
      {"other_content_makes_the_entry_unreadable",
       [] {
         return Doc(
             "<updatelist isotime=\"x\">"
             "<product id=\"13\"><region>R</region><version>V</version><url>A<!--c-->B</url></product>"
             "<product id=\"14\"><region>R</region><version>V</version><url>U</url>"
             "<infourl>a<![CDATA[b]]></infourl></product>"
             "<product id=\"15\"><region>R</region><version><?pi x?></version></product>"
             "<product id=\"16\"><region> <!-- only a comment --> </region></product>"
             "</updatelist>");
       },
       "x",
       {{-1, "R", "V", "", ""}, {-1, "R", "V", "U", ""}, {-1, "R", "", "", ""}, {-1, "", "", "", ""}}},
      // An entity of the document's own DTD stays a reference node, which is not text.
      {"entity_reference_in_a_text_element_makes_the_entry_unreadable",
       [] {
         return Doc(
             "<!DOCTYPE updatelist [<!ENTITY name \"Named\">]>\n"
             "<updatelist isotime=\"&name;\"><product id=\"17\"><region>&name;</region></product></updatelist>");
       },
       "Named",
       {{-1, "", "", "", ""}}},
      {"names_are_case_sensitive",
       [] {
         return Doc(
             "<updatelist isotime=\"x\" ISOTIME=\"y\"><Product id=\"1\"/><product ID=\"2\"><region>R</region>"
             "</product><product id=\"3\"><Region>wrong</Region><region>right</region></product></updatelist>");
       },
       "x",
       {{-1, "", "", "", ""}, {3, "right", "", "", ""}},
       kLetters},
      {"names_match_by_local_name",
       [] {
         return Doc(
             "<c:updatelist xmlns:c=\"urn:catalogue\" c:isotime=\"T\">"
             "<c:product c:id=\"4\"><c:region>R</c:region><version>V</version></c:product>"
             "<product xmlns=\"urn:default\" id=\"5\"><region>D</region></product>"
             "<x:product x:id=\"6\"><x:region>U</x:region></x:product>"
             "</c:updatelist>");
       },
       "T",
       {{4, "R", "V", "", ""}, {5, "D", "", "", ""}, {6, "U", "", "", ""}},
       kLetters},
      {"id_is_a_strict_32_bit_decimal",
       [] {
         return Doc(
             "<updatelist isotime=\"x\">"
             "<product id=\"2147483647\"/><product id=\"-2147483648\"/><product id=\"007\"/><product id=\"-0\"/>"
             "<product id=\"&#x35;\"/>"
             "<product/><product id=\"\"/><product id=\"abc\"/><product id=\"12abc\"/><product id=\"2147483648\"/>"
             "<product id=\"-2147483649\"/><product id=\"+5\"/><product id=\" 5\"/><product id=\"5 \"/>"
             "<product id=\"0x10\"/><product id=\"1e3\"/><product id=\"-\"/>"
             "</updatelist>");
       },
       "x",
       {{INT32_MAX, "", "", "", ""},
        {INT32_MIN, "", "", "", ""},
        {7, "", "", "", ""},
        {0, "", "", "", ""},
        {5, "", "", "", ""},
        {-1, "", "", "", ""},
        {-1, "", "", "", ""},
        {-1, "", "", "", ""},
        {-1, "", "", "", ""},
        {-1, "", "", "", ""},
        {-1, "", "", "", ""},
        {-1, "", "", "", ""},
        {-1, "", "", "", ""},
        {-1, "", "", "", ""},
        {-1, "", "", "", ""},
        {-1, "", "", "", ""},
        {-1, "", "", "", ""}},
       kLetters},
      {"absent_isotime_logs_an_empty_line",
       [] { return Doc("<updatelist><product id=\"1\"><region>R</region></product></updatelist>"); },
       "",
       {{1, "R", "", "", ""}}},
      {"no_products_give_an_empty_table",
       [] { return Doc("<updatelist isotime=\"x\"><other/></updatelist>"); },
       "x",
       {}},
      {"windows_1251", [] { return Cp1251(EncodedCatalogue("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n")); },
       "t", kEncodedRecords, kLetters},
      {"utf16_little_endian_with_declaration",
       [] { return Utf16(EncodedCatalogue("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"), false); }, "t",
       kEncodedRecords, kLetters},
      {"utf16_big_endian_without_declaration", [] { return Utf16(EncodedCatalogue(""), true); }, "t", kEncodedRecords},
      {"utf8_with_byte_order_mark",
       [] { return std::string("\xEF\xBB\xBF" + EncodedCatalogue("<?xml version=\"1.0\"?>")); }, "t", kEncodedRecords},
      // A byte order mark decides; a declaration that names another encoding never garbles the text.
      {"utf8_mark_wins_over_a_declared_windows_1251",
       [] {
         return std::string("\xEF\xBB\xBF" + EncodedCatalogue("<?xml version=\"1.0\" encoding=\"windows-1251\"?>"));
       },
       "t", kEncodedRecords, kLetters},
      {"utf16_mark_wins_over_a_declared_windows_1251",
       [] { return Utf16(EncodedCatalogue("<?xml version=\"1.0\" encoding=\"windows-1251\"?>"), true); }, "t",
       kEncodedRecords, kLetters},
      {"utf32_little_endian_with_mark",
       [] { return Utf32(EncodedCatalogue("<?xml version=\"1.0\" encoding=\"UTF-32\"?>"), false); }, "t",
       kEncodedRecords, kLetters},
      {"utf32_big_endian_with_mark", [] { return Utf32(EncodedCatalogue(""), true); }, "t", kEncodedRecords},
      {"utf32_little_endian_without_mark",
       [] { return Utf32(EncodedCatalogue("<?xml version=\"1.0\"?>"), false).substr(4); }, "t", kEncodedRecords},
      // Entity references in attribute values within the bound are expanded as XML says.
      {"entity_references_in_attributes",
       [] {
         return Doc(
             "<!DOCTYPE updatelist [<!ENTITY t \"2024\"><!ENTITY d \"1\"><!ENTITY n \"&d;2\">]>\n"
             "<updatelist isotime=\"&t;-&t;&amp;\"><product id=\"&n;&d;\"><region>R</region></product></updatelist>");
       },
       "2024-2024&",
       {{121, "R", "", "", ""}},
       kLetters},
      // Literal text is the document's own: only what references add is bounded.
      {"long_literal_attributes",
       [] {
         return Doc("<updatelist isotime=\"" + std::string(100'000, '1') + "\"><product id=\"" +
                    std::string(99'000, '0') + "5\"/></updatelist>");
       },
       std::string(100'000, '1'),
       {{5, "", "", "", ""}}},
      // Line breaks in the time stamp reach the loader's caller as they are; the run log keeps them on
      // one line.
      {"isotime_with_a_line_break",
       [] { return Doc("<updatelist isotime=\"2024&#13;&#10;22:08:51 forged\"/>"); },
       "2024\r\n22:08:51 forged",
       {}},
  };
}

class LoadTable : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadTable, FillsTheTableAndLogs) {
  const LoadCase& c = GetParam();
  const auto path = ScratchDir() / "Ulvenor.xml";
  WriteBytes(path, c.bytes());
  std::vector<TUpdateRec> list;
  LogLines log;

  EXPECT_TRUE(LoadUpdateList(path, list, log.fn()));

  EXPECT_EQ(list, c.records);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Loading xml: " + path.string(), c.isotime, "XML loaded."}));
}

INSTANTIATE_TEST_SUITE_P(Catalogues, LoadTable, testing::ValuesIn(LoadCases()),
                         [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// Encoding names ("windows-1251"), element and attribute names read alike under Turkic locales,
// where the C library's upper-casing of 'i' differs.
TEST(LoadUnderTurkicLocales, Same) {
  int rows = 0;
  for (const LoadCase& c : LoadCases()) {
    if (!c.letters) continue;
    SCOPED_TRACE(c.name);
    ++rows;
    const auto path = ScratchDir(c.name) / "Ulvenor.xml";
    WriteBytes(path, c.bytes());
    for (const std::string& name : test_support::TurkicLocales()) {
      test_support::ScopedLocale locale(name);
      ASSERT_TRUE(locale.ok()) << name;
      ASSERT_NE(toupper('i'), 'I') << name;  // the locale is in force
      std::vector<TUpdateRec> list;
      EXPECT_TRUE(LoadUpdateList(path, list, nullptr)) << name;
      EXPECT_EQ(list, c.records) << name;
    }
  }
  EXPECT_GT(rows, 0);
}

// ---- No file ------------------------------------------------------------------------------------

TEST(LoadUpdateList, NoFileAnswersFalseAndKeepsTheTable) {
  const auto dir = ScratchDir();
  std::filesystem::create_directory(dir / "folder.xml");
  std::filesystem::create_symlink(dir / "gone.xml", dir / "dangling.xml");
  const std::pair<std::filesystem::path, updatelist::Absence> cases[] = {
      {dir / "missing.xml", updatelist::Absence::kMissing},
      {dir / "folder.xml", updatelist::Absence::kFolder},
      {dir / "no" / "such" / "dir.xml", updatelist::Absence::kMissing},
      {dir / "dangling.xml", updatelist::Absence::kMissing},
  };
  for (const auto& [path, why] : cases) {
    const std::vector<TUpdateRec> before = {{42, "old", "1", "u", "i"}};
    std::vector<TUpdateRec> list = before;
    LogLines log;
    updatelist::Absence absence = updatelist::Absence::kNone;
    EXPECT_FALSE(LoadUpdateList(path, list, log.fn(), {}, &absence)) << path;
    EXPECT_EQ(absence, why) << path;
    EXPECT_EQ(list, before);
    EXPECT_EQ(log.lines, std::vector<std::string>{"XML loaded."});
  }
}

// ---- Reuse of the table across loads -------------------------------------------------------------

TEST(LoadUpdateList, ResizesAndReusesRecordsOfAnEarlierLoad) {
  const auto path = ScratchDir() / "Ulvenor.xml";
  std::vector<TUpdateRec> list;
  LogLines log;

  WriteBytes(path, Doc("<updatelist>"
                       "<product id=\"1\"><region>R1</region><version>V1</version><url>U1</url>"
                       "<infourl>I1</infourl></product>"
                       "<product id=\"2\"><region>R2</region><version>V2</version><url>U2</url>"
                       "<infourl>I2</infourl></product>"
                       "<product id=\"3\"><region>R3</region></product>"
                       "</updatelist>"));
  ASSERT_TRUE(LoadUpdateList(path, list, log.fn()));
  ASSERT_EQ(list.size(), 3u);

  // Fewer entries: the table shrinks; entry 1 fails at its version, so its later fields keep the
  // earlier catalogue's texts (and the record is skipped by its Id).
  WriteBytes(path, Doc("<updatelist>"
                       "<product id=\"5\"><region>N1</region></product>"
                       "<product id=\"6\"><region>N2</region><version><bad/></version><url>N</url></product>"
                       "</updatelist>"));
  ASSERT_TRUE(LoadUpdateList(path, list, log.fn()));
  EXPECT_EQ(list, (std::vector<TUpdateRec>{{5, "N1", "", "", ""}, {-1, "N2", "V2", "U2", "I2"}}));

  // More entries: records added at the end start empty, so a failing one holds only what it read.
  WriteBytes(path, Doc("<updatelist>"
                       "<product id=\"7\"/><product id=\"8\"/>"
                       "<product id=\"9\"><region>N3</region><version>x<!--c--></version></product>"
                       "</updatelist>"));
  ASSERT_TRUE(LoadUpdateList(path, list, log.fn()));
  EXPECT_EQ(list, (std::vector<TUpdateRec>{{7, "", "", "", ""}, {8, "", "", "", ""}, {-1, "N3", "", "", ""}}));
}

}  // namespace
}  // namespace catalogue_test
