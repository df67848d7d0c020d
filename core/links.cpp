#include "core/links.h"

#include <string_view>

#include "common/ascii.h"
#include "common/utf8.h"

namespace core {

namespace {

// Characters that end or hide part of an address: controls, blanks, and those that show nothing or
// reorder what is shown.
constexpr bool BreaksAddress(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0xA0) ||  // C0, space, DEL, C1, no-break space
         c == 0x00AD ||                            // soft hyphen
         c == 0x061C ||                            // Arabic letter mark
         c == 0x1680 ||                            // ogham space mark
         c == 0x180E ||                            // Mongolian vowel separator
         (c >= 0x2000 && c <= 0x200F) ||           // spaces, zero-width characters, LRM, RLM
         (c >= 0x2028 && c <= 0x202F) ||           // line and paragraph separators, embeddings, NNBSP
         (c >= 0x205F && c <= 0x206F) ||           // medium space, word joiner, invisible operators, isolates
         c == 0x3000 ||                            // ideographic space
         c == 0xFEFF;                              // byte order mark, zero-width no-break space
}

}  // namespace

std::string LinkAddress(const std::string& text) {
  constexpr const char* kXmlSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kXmlSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kXmlSpace) - first + 1);
}

bool IsOpenableLink(const std::string& target) {
  if (!ulvenor::StartsWithIgnoringAsciiCase(target, "http://") &&
      !ulvenor::StartsWithIgnoringAsciiCase(target, "https://") &&
      !ulvenor::StartsWithIgnoringAsciiCase(target, "mailto:"))
    return false;
  if (target.size() > kMaxLinkBytes) return false;
  const std::string_view text(target);
  for (size_t i = 0; i < text.size();) {
    const char32_t c = ulvenor::NextCodePoint(text, &i);
    if (c == ulvenor::kInvalidCodePoint || BreaksAddress(c)) return false;
  }
  return true;
}

std::string OfferedLink(const std::string& text) {
  std::string address = LinkAddress(text);
  return IsOpenableLink(address) ? address : std::string();
}

}  // namespace core
