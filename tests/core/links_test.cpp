// The one link rule: which report links are offered and go to the browser: http, https and mailto,
// in any ASCII case, whatever the locale, and only when the address reads as it opens (no control
// character, blank, invisible character or invalid UTF-8).
#include "core/links.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/test_locale.h"

namespace {

using namespace std::string_view_literals;

struct LinkCase {
  std::string_view target;
  bool openable;
};

constexpr LinkCase kLinkCases[] = {
    {"http://maps.example/info", true},
    {"https://maps.example/x", true},
    {"mailto:support@maps.example", true},
    {"HTTP://MAPS.EXAMPLE/INFO", true},
    {"HTTPS://maps.example/x", true},
    {"MAILTO:support@maps.example", true},
    {"MaIlTo:support@maps.example", true},
    {"hTtP://maps.example", true},
    // A Turkish dotted capital or dotless small i is not the letter i of the scheme.
    {"MA\xC4\xB0LTO:support@maps.example", false},
    {"ma\xC4\xB1lto:support@maps.example", false},
    {"MA\xDDLTO:support@maps.example", false},  // the dotted capital I of ISO-8859-9
    {"mailto", false},
    {"http:/maps.example", false},
    {"javascript:alert(1)", false},
    {"file:///etc/passwd", false},
    {"smb://host/share", false},
    {" http://maps.example", false},
    {"", false},
    // Non-ASCII text and percent escapes are part of an address as shown.
    {"https://maps.example/\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD1\x8B?q=%0A%20", true},
    {"http://127.0.0.1/a~b!$&'()*+,;=:@[]", true},
    // What would break the address or make it read otherwise than it opens.
    {"http://127.0.0.1/\n--new-window file:///etc/shadow", false},
    {"http://127.0.0.1/\r", false},
    {"http://127.0.0.1/\tx", false},
    {"http://127.0.0.1/ x", false},
    {"http://127.0.0.1/x ", false},
    {"http://127.0.0.1/\x01", false},
    {"http://127.0.0.1/\x1B[31m", false},
    {"http://127.0.0.1/\x7F", false},
    {"http://127.0.0.1/\xC2\x85", false},  // NEL
    {"http://127.0.0.1/\xC2\x9B"
     "31m",
     false},                                          // CSI
    {"http://127.0.0.1/\xC2\xA0x", false},            // no-break space
    {"http://127.0.0.1/\xE2\x80\x83x", false},        // em space
    {"http://127.0.0.1/\xE2\x80\xAFx", false},        // narrow no-break space
    {"http://127.0.0.1/\xE3\x80\x80x", false},        // ideographic space
    {"http://127.0.0.1/\xE2\x80\xA8x", false},        // line separator
    {"http://127.0.0.1/\xE2\x80\x8Bx", false},        // zero-width space
    {"http://127.0.0.1/\xE2\x80\xAEgpj.exe", false},  // right-to-left override
    {"http://127.0.0.1/\xE2\x81\xA7x", false},        // right-to-left isolate
    {"http://127.0.0.1/\xEF\xBB\xBFx", false},        // byte order mark
    {"http://127.0.0.1/\xFF", false},                 // invalid UTF-8
    {"http://127.0.0.1/\xC0\xAF", false},             // overlong '/'
    {"http://127.0.0.1/\xED\xA0\x80", false},         // surrogate
    {"http://127.0.0.1/\xD0", false},                 // cut short
    {"mailto:a@127.0.0.1\0"sv, false},
};

TEST(IsOpenableLink, Table) {
  for (const LinkCase& c : kLinkCases) EXPECT_EQ(core::IsOpenableLink(std::string(c.target)), c.openable) << c.target;
}

TEST(IsOpenableLink, LengthBound) {
  const std::string base = "http://127.0.0.1/";
  EXPECT_TRUE(core::IsOpenableLink(base + std::string(core::kMaxLinkBytes - base.size(), 'a')));
  EXPECT_FALSE(core::IsOpenableLink(base + std::string(core::kMaxLinkBytes - base.size() + 1, 'a')));
}

// What a catalogue text offers: the trimmed address when the rule takes it, else nothing.
TEST(OfferedLink, TrimmedOrNothing) {
  const std::pair<std::string, std::string> rows[] = {
      {"\n   http://127.0.0.1/d \r\n\t", "http://127.0.0.1/d"},
      {"http://127.0.0.1/\n--new-window file:///etc/shadow", ""},
      {" http://127.0.0.1/ x ", ""},
      {"\xC2\xA0http://127.0.0.1/", ""},  // a no-break space is not XML white space: not trimmed
      {"javascript:alert(1)", ""},
      {"  ", ""},
      {"", ""},
  };
  for (const auto& [text, offered] : rows) EXPECT_EQ(core::OfferedLink(text), offered) << text;
}

TEST(IsOpenableLink, SameUnderTurkicLocales) {
  for (const std::string& name : test_support::TurkicLocales()) {
    test_support::ScopedLocale locale(name);
    ASSERT_TRUE(locale.ok()) << name;
    ASSERT_NE(tolower('I'), 'i') << name;  // the locale is in force
    for (const LinkCase& c : kLinkCases)
      EXPECT_EQ(core::IsOpenableLink(std::string(c.target)), c.openable) << name << ": " << c.target;
  }
}

}  // namespace
