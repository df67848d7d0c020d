// Which report links go to the browser: http, https and mailto, in any ASCII case, whatever the
// locale.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/check.h"
#include "tests/support/test_locale.h"

namespace {

struct LinkCase {
  const char* target;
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
};

TEST(IsOpenableLink, Table) {
  for (const LinkCase& c : kLinkCases) EXPECT_EQ(core::IsOpenableLink(c.target), c.openable) << c.target;
}

TEST(IsOpenableLink, SameUnderTurkicLocales) {
  for (const std::string& name : test_support::TurkicLocales()) {
    test_support::ScopedLocale locale(name);
    ASSERT_TRUE(locale.ok()) << name;
    ASSERT_NE(tolower('I'), 'i') << name;  // the locale is in force
    for (const LinkCase& c : kLinkCases)
      EXPECT_EQ(core::IsOpenableLink(c.target), c.openable) << name << ": " << c.target;
  }
}

}  // namespace
