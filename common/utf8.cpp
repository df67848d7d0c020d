/*
 * Strict UTF-8 decoding, whole-text validation, encoding and codeset name matching. NextCodePoint
 * is the one decoder: IsValidUtf8 walks it until it meets kInvalidCodePoint, and each failure
 * advances by a single byte so that a caller such as PrintableText resumes at the next one.
 */
#include "common/utf8.h"

#include "common/ascii.h"

namespace ulvenor {

char32_t NextCodePoint(std::string_view text, size_t* i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(*i);
  if (lead < 0x80) {
    ++*i;
    return lead;
  }
  // Length, payload bits of the lead byte, smallest code point that needs that length.
  size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // Leads 0xC0 and 0xC1 could only spell overlong two-byte forms, and leads past 0xF4 only longer
  // forms or values past U+10FFFF, so they keep length 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  }
  if (length == 0 || text.size() - *i < length) {
    ++*i;
    return kInvalidCodePoint;
  }
  for (size_t k = 1; k < length; ++k) {
    if ((byte(*i + k) & 0xC0) != 0x80) {
      ++*i;
      return kInvalidCodePoint;
    }
    cp = (cp << 6) | (byte(*i + k) & 0x3F);
  }
  // For example E0 80 80 builds 0, under min 0x800 (overlong), and ED A0 80 builds 0xD800, a
  // surrogate; both fail here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++*i;
    return kInvalidCodePoint;
  }
  *i += length;
  return cp;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (NextCodePoint(text, &i) == kInvalidCodePoint) return false;
  }
  return true;
}

void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsUtf8CodesetName(std::string_view codeset) {
  std::string name;
  for (const char c : codeset) {
    if (c != '-' && c != '_') name += AsciiToUpper(c);
  }
  // Dropping '-' and '_' and upcasing turns "utf-8", "UTF_8" and "Utf8" into "UTF8".
  return name == "UTF8";
}

}  // namespace ulvenor
