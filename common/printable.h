// The one rule for outside text shown on a line (a drive's label, a catalogue text, a server's
// answer, a run log message): characters that steer a terminal or break the line never show as they
// are. Built on the UTF-8 rules of common/utf8.h.
#ifndef ULVENOR_COMMON_PRINTABLE_H_
#define ULVENOR_COMMON_PRINTABLE_H_

#include <string>
#include <string_view>

namespace ulvenor {

// The characters shown as '?': the control characters U+0000 to U+001F (tab and line breaks
// included), U+007F and U+0080 to U+009F (NEL, CSI...), and the Unicode line and paragraph
// separators U+2028 and U+2029, which break a line as a line feed does.
constexpr bool ShownAsQuestionMark(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// What becomes of a byte that begins no well-formed UTF-8 sequence.
enum class InvalidBytes {
  kQuestionMark,  // one '?' per byte: the text shown is valid UTF-8
  kKept,          // kept as it is: for text whose stray bytes are a path's own, to be shown unchanged
};

// `text` (UTF-8) with each character that ShownAsQuestionMark names as one '?', decoded by
// NextCodePoint; every other character is kept as it is.
std::string PrintableText(std::string_view text, InvalidBytes invalid = InvalidBytes::kQuestionMark);

}  // namespace ulvenor

#endif  // ULVENOR_COMMON_PRINTABLE_H_
