/*
 * Checks PrintableText over a table of cases, once in its default mode and once with
 * InvalidBytes::kKept. Control characters (C0 with tab and line breaks, DEL, C1, U+2028 and
 * U+2029) become one '?' per character in both modes. The two modes differ only on malformed
 * UTF-8, where each bad byte is either shown as '?' or passed through unchanged.
 */
#include "common/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ulvenor::InvalidBytes;
using ulvenor::PrintableText;

// One input with its two expected outputs; name labels a failing case in the test output.
struct PrintableCase {
  const char* name;
  std::string text;
  std::string shown;       // invalid bytes as '?'
  std::string shown_kept;  // invalid bytes kept
};

TEST(Printable, ShowsControlsAndBreaksAsQuestionMarks) {
  // U+00A0 and U+2027 stay as they are, just past the C1 range and just before U+2028. "\xc1\x80"
  // counts as two bad bytes, not as a C1 character.
  const PrintableCase cases[] = {
      {"plain text as it is", "Навигатор NAVI 1.0 \u00a0\u2027\U0001F5FA", "Навигатор NAVI 1.0 \u00a0\u2027\U0001F5FA",
       "Навигатор NAVI 1.0 \u00a0\u2027\U0001F5FA"},
      {"C0 at both ends, tab and line breaks among them", std::string("\0a\x1f\t\r\n", 6), "?a????", "?a????"},
      {"around C0 and DEL", " ~\x7f", " ~?", " ~?"},
      {"C1 at both ends, each one '?' for its two bytes", "a\u0080b\u0085c\u009fd\u00a0", "a?b?c?d\u00a0",
       "a?b?c?d\u00a0"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a?b?c", "a?b?c"},
      {"an escape sequence loses its ESC", "\x1b[2J\x1b]0;title\x07", "?[2J?]0;title?", "?[2J?]0;title?"},
      {"a stray byte: '?' or kept",
       "a\xff"
       "b\x80",
       "a?b?",
       "a\xff"
       "b\x80"},
      {"a sequence cut short, byte by byte", "a\xe2\x80", "a??", "a\xe2\x80"},
      {"an overlong C1 is no character: its bytes follow the invalid rule", "\xc1\x80", "??", "\xc1\x80"},
      {"a cut-off C1 lead byte", "\xc2", "?", "\xc2"},
      {"empty", "", "", ""},
  };
  for (const PrintableCase& c : cases) {
    // The default mode is the one that turns invalid bytes into '?', as shown_kept differs only
    // with kKept.
    EXPECT_EQ(PrintableText(c.text), c.shown) << c.name;
    EXPECT_EQ(PrintableText(c.text, InvalidBytes::kKept), c.shown_kept) << c.name;
  }
}

}  // namespace
