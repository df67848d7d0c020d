// The report is HTML: catalogue text goes into it with the five markup characters escaped, so that
// it shows as text and can neither add a link nor leave an attribute. A notice's body escapes fewer.
#include <gtest/gtest.h>

#include <string>

#include "core/check.h"

namespace {

TEST(HtmlEscape, Table) {
  const std::pair<const char*, const char*> rows[] = {
      {"plain text", "plain text"},
      {"a & b", "a &amp; b"},
      {"<b>", "&lt;b&gt;"},
      {"say \"x\"", "say &quot;x&quot;"},
      {"href='file:///etc'", "href=&#39;file:///etc&#39;"},
      {"&amp;", "&amp;amp;"},
      {"Россия", "Россия"},
      {"", ""},
  };
  for (const auto& [text, html] : rows) EXPECT_EQ(core::HtmlEscape(text), html) << text;
}

// A notice's body: only what would open a tag or an entity; quotes stand for themselves.
TEST(MarkupTextEscape, Table) {
  const std::pair<const char*, const char*> rows[] = {
      {"a & b", "a &amp; b"},
      {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
      {"say \"x\" 'y'", "say \"x\" 'y'"},
      {"&amp;", "&amp;amp;"},
      {"Россия", "Россия"},
  };
  for (const auto& [text, markup] : rows) EXPECT_EQ(core::MarkupTextEscape(text), markup) << text;
}

}  // namespace
