/*
 * Tests the UTF-8 helpers: strict decoding with NextCodePoint, its agreement with IsValidUtf8, an
 * AppendUtf8 round trip, and codeset-name matching. The decode table checks two functions at once.
 * A text counts as valid exactly when decoding it yields no kBad, so each case's expected code
 * points also fix the expected IsValidUtf8 answer.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr char32_t kBad = ulvenor::kInvalidCodePoint;

// What NextCodePoint reads from a text, call after call.
std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  // The loop ends only because each call moves i forward. A bad byte moves it by one, so
  // "\xE2\x82y" gives kBad, kBad, 'y'.
  for (size_t i = 0; i < text.size();) out.push_back(ulvenor::NextCodePoint(text, &i));
  return out;
}

struct DecodeCase {
  const char* name;
  std::string text;
  // Each byte of a rejected sequence counts on its own. A surrogate's three bytes give three kBad,
  // and a four-byte overlong gives four.
  std::vector<char32_t> code_points;  // a bad byte is one kBad, and reading goes on after it
};

TEST(Utf8, DecodesStrictly) {
  const DecodeCase cases[] = {
      {"ASCII and NUL", std::string("a\0~", 3), {'a', 0, '~'}},
      {"each length at its smallest", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", {0x80, 0x800, 0x10000}},
      {"each length at its largest", "\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", {0x7FF, 0xFFFF, 0x10FFFF}},
      {"Cyrillic and an emoji", "Ж\xF0\x9F\x97\xBA", {0x416, 0x1F5FA}},
      {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}},
      {"overlong two bytes", "\xC0\xAE\xC1\xBF", {kBad, kBad, kBad, kBad}},
      {"overlong three bytes", "\xE0\x9F\xBF", {kBad, kBad, kBad}},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", {kBad, kBad, kBad, kBad}},
      {"surrogates", "\xED\xA0\x80\xED\xB2\x80", {kBad, kBad, kBad, kBad, kBad, kBad}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {kBad, kBad, kBad, kBad}},
      {"lead bytes past U+10FFFF", "\xF5\x80\x80\x80", {kBad, kBad, kBad, kBad}},
      {"five- and six-byte forms", "\xF8\x88\x80\x80\x80\xFC", {kBad, kBad, kBad, kBad, kBad, kBad}},
      {"stray continuation byte", "\x80x", {kBad, 'x'}},
      {"cut short by another character", "\xD0x\xE2\x82y", {kBad, 'x', kBad, kBad, 'y'}},
      {"cut short by the end", "x\xF0\x9F\x97", {'x', kBad, kBad, kBad}},
      {"FE and FF", "\xFE\xFF", {kBad, kBad}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodePoints(c.text), c.code_points);
    // The expected IsValidUtf8 result comes from the table itself: valid is true when no expected
    // code point is kBad.
    const bool valid = std::find(c.code_points.begin(), c.code_points.end(), kBad) == c.code_points.end();
    EXPECT_EQ(ulvenor::IsValidUtf8(c.text), valid);
  }
}

TEST(Utf8, EncodesAndDecodesBack) {
  // Each code point sits at the edge of an encoded length or of the surrogate gap. Decoding must
  // return the same value and consume every byte, which the check i == text.size() confirms.
  for (const char32_t cp : {0x0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF}) {
    std::string text;
    ulvenor::AppendUtf8(cp, &text);
    size_t i = 0;
    EXPECT_EQ(ulvenor::NextCodePoint(text, &i), cp) << std::hex << static_cast<uint32_t>(cp);
    EXPECT_EQ(i, text.size()) << std::hex << static_cast<uint32_t>(cp);
  }
  std::string escape;  // a surrogate goes out as its three bytes, which no decoder takes
  ulvenor::AppendUtf8(0xDC80, &escape);
  EXPECT_EQ(escape, "\xED\xB2\x80");
  // AppendUtf8 writes surrogates that the decoder rejects, so encoding then decoding gives back
  // the input only outside U+D800 to U+DFFF.
  EXPECT_FALSE(ulvenor::IsValidUtf8(escape));
}

TEST(Utf8, CodesetNames) {
  // Case, and a '-' or '_' or no separator, do not matter.
  for (const char* name : {"UTF-8", "utf8", "UTF_8", "Utf-8"}) EXPECT_TRUE(ulvenor::IsUtf8CodesetName(name)) << name;
  // The match is on the whole name: "UTF-8//TRANSLIT" and "UTF-88" fail despite starting like
  // UTF-8, and so does the empty name.
  for (const char* name : {"", "UTF-16", "UTF-8//TRANSLIT", "CP1251", "ANSI_X3.4-1968", "UTF-88"}) {
    EXPECT_FALSE(ulvenor::IsUtf8CodesetName(name)) << name;
  }
}

}  // namespace
