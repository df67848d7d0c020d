/*
 * Escapes text for JSON and for terminal lines, and converts between UTF-8 and the locale's
 * codeset. JsonQuote walks the text code point by code point; the other functions hand off to
 * ulvenor and platform helpers. The codeset functions return their input unchanged when the
 * codeset is a UTF-8 name.
 */
#include "cli/cli_text.h"

#include "common/printable.h"
#include "common/utf8.h"
#include "platform/text/codeset.h"

namespace cli {

namespace {

using ulvenor::kInvalidCodePoint;
using ulvenor::NextCodePoint;

}  // namespace

std::string JsonQuote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Room for the text and both quotes; escapes can still grow it.
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    // NextCodePoint moves i past one code point; `start` keeps where it began, so a valid
    // character is copied as its own bytes, e.g. the two bytes of "é".
    const size_t start = i;
    const char32_t cp = NextCodePoint(text, &i);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // An invalid sequence becomes the escape, never the raw bytes.
      case kInvalidCodePoint:
        out += "\\ufffd";
        break;
      default:
        if (cp < 0x20) {
          out += "\\u00";
          out += kHex[cp >> 4];
          out += kHex[cp & 0xF];
        } else {
          out.append(text.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

std::string PrintableLine(std::string_view text) { return ulvenor::PrintableText(text); }

std::string InCodeset(const std::string& utf8, const std::string& codeset) {
  return ulvenor::IsUtf8CodesetName(codeset) ? utf8 : platform::FromUtf8(utf8, codeset);
}

std::string PathUtf8(const std::string& native, const std::string& codeset) {
  return ulvenor::IsUtf8CodesetName(codeset) ? native : platform::ToUtf8(native, codeset);
}

}  // namespace cli
