// Re-encodes UTF-8 test text into the byte forms a catalogue may arrive in.
#ifndef ULVENOR_TESTS_CATALOGUE_TEXT_ENCODE_H_
#define ULVENOR_TESTS_CATALOGUE_TEXT_ENCODE_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace catalogue_test {

// Decodes UTF-8 by the lead byte alone: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
// otherwise four. For C3 A9, n = 2 and cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9. A sequence cut
// short makes at() throw std::out_of_range.
inline std::vector<char32_t> CodePoints(const std::string& utf8) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8.at(i + k)) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// UTF-16 with its byte order mark.
inline std::string Utf16(const std::string& utf8, bool big_endian) {
  std::string out;
  auto unit = [&](uint16_t u) {
    // Big-endian writes the high byte first, so the mark 0xFEFF comes out as FE FF, little-endian
    // as FF FE.
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  unit(0xFEFF);
  for (char32_t cp : CodePoints(utf8)) {
    // Code points past 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
    // 0xD800 + 0x3D = 0xD83D and then 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(static_cast<uint16_t>(cp));
    }
  }
  return out;
}

// UTF-32 with its byte order mark.
inline std::string Utf32(const std::string& utf8, bool big_endian) {
  std::string out;
  auto unit = [&](char32_t u) {
    for (int k = 0; k < 4; ++k) {
      const int shift = big_endian ? 24 - 8 * k : 8 * k;
      out += static_cast<char>((u >> shift) & 0xFF);
    }
  };
  unit(0xFEFF);
  for (char32_t cp : CodePoints(utf8)) unit(cp);
  return out;
}

// Windows-1251: ASCII and the Russian alphabet.
inline std::string Cp1251(const std::string& utf8) {
  std::string out;
  for (char32_t cp : CodePoints(utf8)) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp >= 0x410 && cp <= 0x44F) {
      out += static_cast<char>(0xC0 + (cp - 0x410));
    } else if (cp == 0x401) {
      out += '\xA8';
    } else if (cp == 0x451) {
      out += '\xB8';
    } else {
      throw std::invalid_argument("no windows-1251 form in this writer");
    }
  }
  return out;
}

}  // namespace catalogue_test

#endif  // ULVENOR_TESTS_CATALOGUE_TEXT_ENCODE_H_
