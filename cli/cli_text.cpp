#include "cli/cli_text.h"

#include <cstdint>

#include "common/ascii.h"
#include "platform/platform.h"

namespace cli {

namespace {

constexpr uint32_t kInvalid = 0xFFFFFFFF;

bool IsUtf8(const std::string& codeset) {
  return ulvenor::EqualsIgnoringAsciiCase(codeset, "UTF-8") || ulvenor::EqualsIgnoringAsciiCase(codeset, "UTF8");
}

// Decodes the UTF-8 sequence at text[*i] and moves *i past it. A byte that does not begin a valid
// sequence (overlong, surrogate, beyond U+10FFFF, cut short) gives kInvalid and is passed alone.
uint32_t NextCodePoint(std::string_view text, size_t* i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(*i);
  if (lead < 0x80) {
    ++*i;
    return lead;
  }
  // Length, payload bits of the lead byte, smallest code point that needs that length.
  size_t length = 0;
  uint32_t cp = 0;
  uint32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    min = 0x10000;
  }
  if (length == 0 || *i + length > text.size()) {
    ++*i;
    return kInvalid;
  }
  for (size_t k = 1; k < length; ++k) {
    if ((byte(*i + k) & 0xC0) != 0x80) {
      ++*i;
      return kInvalid;
    }
    cp = (cp << 6) | (byte(*i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++*i;
    return kInvalid;
  }
  *i += length;
  return cp;
}

}  // namespace

std::string JsonQuote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const uint32_t cp = NextCodePoint(text, &i);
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
      case kInvalid:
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

std::string PrintableLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const uint32_t cp = NextCodePoint(text, &i);
    const bool control = (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F);
    if (cp == kInvalid || control) {
      out += '?';
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string InCodeset(const std::string& utf8, const std::string& codeset) {
  return IsUtf8(codeset) ? utf8 : platform::FromUtf8(utf8, codeset);
}

std::string PathUtf8(const std::string& native, const std::string& codeset) {
  return IsUtf8(codeset) ? native : platform::ToUtf8(native, codeset);
}

}  // namespace cli
