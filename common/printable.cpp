/*
 * Copies text character by character, putting '?' for control and line-breaking characters.
 */
#include "common/printable.h"

#include "common/utf8.h"

namespace ulvenor {

std::string PrintableText(std::string_view text, InvalidBytes invalid) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = NextCodePoint(text, &i);
    const bool bad = c == kInvalidCodePoint;
    // A malformed byte follows `invalid` alone: NextCodePoint moved past one byte, so one '?'
    // stands for it.
    if (bad ? invalid == InvalidBytes::kQuestionMark : ShownAsQuestionMark(c)) {
      out += '?';
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace ulvenor
