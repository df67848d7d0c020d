// The welcome text's lines: every line end the file may use (CR LF, LF, CR) ends a line once, empty
// lines stay, and a line end at the very end adds no empty line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/welcometext.h"

namespace {

struct LinesCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(DecodeTextLines, LineEnds) {
  const LinesCase cases[] = {
      {"crlf", "a\r\nb", {"a", "b"}},
      {"lf", "a\nb", {"a", "b"}},
      {"cr", "a\rb", {"a", "b"}},
      {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"empty_lines_stay", "a\r\n\r\nb\n\nc\r\rd", {"a", "", "b", "", "c", "", "d"}},
      {"lf_cr_is_two_ends", "a\n\rb", {"a", "", "b"}},
      {"end_at_the_end_adds_nothing", "a\r\n", {"a"}},
      {"cr_at_the_end_adds_nothing", "a\r", {"a"}},
      {"only_a_line_end", "\r\n", {""}},
      {"empty", "", {}},
      {"utf8_mark_then_crlf",
       "\xEF\xBB\xBF"
       "a\r\nb\r\n",
       {"a", "b"}},
      {"utf16le_crlf",
       std::string("\xFF\xFE"
                   "a\0\r\0\n\0b\0",
                   10),
       {"a", "b"}},
  };
  for (const LinesCase& c : cases) EXPECT_EQ(core::DecodeTextLines(c.bytes, "UTF-8"), c.lines) << c.name;
}

}  // namespace
