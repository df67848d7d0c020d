// The rules of UTF-8 (RFC 3629), in one place for every caller: decoding one code point with strict
// validation, checking a whole text, encoding a code point, and naming the UTF-8 codeset.
#ifndef ULVENOR_COMMON_UTF8_H_
#define ULVENOR_COMMON_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ulvenor {

// What NextCodePoint answers for a byte that begins no well-formed sequence.
constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at text[*i] (*i < text.size()) and moves *i past it. A byte that does
// not begin a well-formed sequence (an overlong form, a surrogate, a value past U+10FFFF, a five-
// or six-byte form, a stray continuation byte, a sequence cut short) gives kInvalidCodePoint and
// *i moves past that one byte only.
char32_t NextCodePoint(std::string_view text, size_t* i);

// Whether all of `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Appends `code_point` (at most U+10FFFF) in UTF-8 form. Surrogates are written as they are, three
// bytes that no decoder takes: the platform code carries undecodable bytes that way.
void AppendUtf8(char32_t code_point, std::string* out);

// Whether a codeset name ("UTF-8", "utf8", "UTF_8") names UTF-8, compared ASCII-only.
bool IsUtf8CodesetName(std::string_view codeset);

}  // namespace ulvenor

#endif  // ULVENOR_COMMON_UTF8_H_
