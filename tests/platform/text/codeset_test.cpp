// Conversion of log text to the locale's codeset and back.
#include "platform/text/codeset.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <filesystem>
#include <string>

#include "tests/support/test_locale.h"
#include "tests/support/test_util.h"

namespace {

using test_support::Cp1251;

// One conversion from UTF-8 to `codeset`: `name` labels the case in failure output, and `expected`
// is the exact byte string FromUtf8 must return.
struct FromUtf8Case {
  const char* name;
  std::string utf8;
  const char* codeset;
  std::string expected;
};

// A character the codeset lacks becomes a similar text where one exists (“ to ", — to --, ﬁ to
// fi), and otherwise a single '?' whatever its UTF-8 length. Malformed input becomes one '?' per
// bad byte. For an unknown codeset, or for UTF-8, the bytes pass through unchanged.
TEST(FromUtf8, Table) {
  const FromUtf8Case cases[] = {
      {"Latin text in a Western codeset", "Ulvenor 1.0", "CP1252", "Ulvenor 1.0"},
      {"Cyrillic in a Western codeset", "Запуск приложения Ulvenor", "CP1252", "?????? ?????????? Ulvenor"},
      {"Yo in a Western codeset", "Ёлка ёж", "CP1252", "???? ??"},
      {"Cyrillic in ASCII", "Жж Ulvenor", "ANSI_X3.4-1968", "?? Ulvenor"},
      {"Cyrillic in Windows-1251", "Запуск приложения Ulvenor", "CP1251", Cp1251(U"Запуск приложения Ulvenor")},
      {"Yo in Windows-1251", "Ёлка ёж", "CP1251", Cp1251(U"Ёлка ёж")},
      {"line breaks kept", "Ошибка:\r\nнет связи", "CP1251", Cp1251(U"Ошибка:\r\nнет связи")},
      {"euro sign in Windows-1251", "€ 5", "CP1251", "\x88 5"},
      {"similar characters where the codeset lacks them", "“Ulvenor” — ﬁne", "ANSI_X3.4-1968", "\"Ulvenor\" -- fine"},
      {"Chinese in a Western codeset", "中文 ok", "CP1252", "?? ok"},
      {"a four-byte character is one '?'", "😀 ok", "CP1251", "? ok"},
      {"broken sequence inside",
       "a\xD0"
       "b",
       "CP1251", "a?b"},
      {"stray bytes", "\xFF\xFE ok", "CP1251", "?? ok"},
      {"truncated sequence at the end", "tail\xD0", "CP1251", "tail?"},
      {"overlong form and a value past U+10FFFF: one '?' per byte",
       "a\xC0\xAE\xF4\x90\x80\x80"
       "b",
       "CP1251", "a??????b"},
      {"UTF-8 locale", "Запуск", "UTF-8", "Запуск"},
      {"unknown codeset: bytes pass", "Запуск", "NO-SUCH-CODESET", "Запуск"},
      {"empty", "", "CP1251", ""},
  };
  for (const FromUtf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::FromUtf8(c.utf8, c.codeset), c.expected);
  }
}

TEST(FromUtf8, LongTextAcrossTheConversionBuffer) {
  // Several kilobytes of output, with characters the codeset lacks falling across buffer ends.
  std::string utf8, expected;
  // Each round is 12 UTF-8 bytes (2+2+3+4+1) in and 5 bytes out, so 1500 rounds give 18000 bytes
  // in and 7500 out, with the euro sign as 0x88 and the emoji as one '?'.
  for (int i = 0; i < 1500; ++i) {
    utf8 += "Жж€😀a";
    expected += Cp1251(U"Жж") + "\x88" + "?a";
  }
  EXPECT_EQ(platform::FromUtf8(utf8, "CP1251"), expected);
}

struct ToUtf8Case {
  const char* name;
  std::string bytes;
  const char* codeset;
  std::string expected;
};

// A byte with no character in the codeset becomes U+FFFD. In UTF-8 input, each byte of an invalid,
// overlong, surrogate or out-of-range sequence gets its own U+FFFD, and "utf8" is checked the same
// way as "UTF-8".
TEST(ToUtf8, Table) {
  const ToUtf8Case cases[] = {
      {"Windows-1251", Cp1251(U"Запуск"), "CP1251", "Запуск"},
      {"Windows-1252", "caf\xE9", "CP1252", "café"},
      {"byte without a character",
       "a\x98"
       "b",
       "CP1251", "a\uFFFDb"},
      {"broken UTF-8", "a\xD0", "UTF-8", "a\uFFFD"},
      // The C library's converter would let these through.
      {"UTF-8 past U+10FFFF", "\xF4\x90\x80\x80", "UTF-8", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong UTF-8", "\xE0\x80\xAF", "utf8", "\uFFFD\uFFFD\uFFFD"},
      {"five-byte UTF-8", "\xF8\x88\x80\x80\x80", "UTF-8", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"UTF-8 surrogate", "\xED\xA0\x80", "UTF-8", "\uFFFD\uFFFD\uFFFD"},
      {"ASCII", "PM", "ANSI_X3.4-1968", "PM"},
      {"unknown codeset: bytes pass", "x\xC7", "NO-SUCH-CODESET", "x\xC7"},
      {"empty", "", "CP1251", ""},
  };
  for (const ToUtf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::ToUtf8(c.bytes, c.codeset), c.expected);
  }
}

// Each round turns 3 CP1251 bytes into 7 UTF-8 bytes (2+2+3), so over 1500 rounds the replacement
// character keeps landing across the converter's buffer ends.
TEST(ToUtf8, LongTextAcrossTheConversionBuffer) {
  std::string bytes, expected;
  for (int i = 0; i < 1500; ++i) {
    bytes += Cp1251(U"Жж") + "\x98";
    expected += "Жж\uFFFD";
  }
  EXPECT_EQ(platform::ToUtf8(bytes, "CP1251"), expected);
}

// A path or system message in the locale's codeset becomes UTF-8 text, and the log's conversion
// gives back exactly the bytes it came from, whatever they are.
struct NativeCase {
  const char* name;
  std::string bytes;
  const char* codeset;
  std::string utf8;
};

// Unlike ToUtf8, a byte the codeset cannot decode is kept as a three-byte escape rather than
// U+FFFD. Input bytes that already look like such an escape are escaped one by one, so FromUtf8
// can restore the input exactly.
TEST(NativeToUtf8, DecodesAndComesBackByteForByte) {
  const NativeCase cases[] = {
      {"Windows-1251", Cp1251(U"/tmp/Темп"), "CP1251", "/tmp/Темп"},
      {"Windows-1251 byte without a character", "a\x98z", "CP1251", "a\xED\xB2\x98z"},
      {"UTF-8", "/media/Навигатор", "UTF-8", "/media/Навигатор"},
      {"stray bytes in UTF-8", "a\xFF\xC0z", "UTF-8", "a\xED\xB3\xBF\xED\xB3\x80z"},
      {"an escape's own bytes in UTF-8", "\xED\xB2\x80", "UTF-8", "\xED\xB3\xAD\xED\xB2\xB2\xED\xB2\x80"},
      {"truncated sequence at the end", "x\xD0", "UTF-8", "x\xED\xB3\x90"},
      {"ISO-8859-9", "\xDD\xFD", "ISO-8859-9", "İı"},
      {"ASCII", "/tmp/\xC0", "ANSI_X3.4-1968", "/tmp/\xED\xB3\x80"},
      {"unknown codeset", "a\xC0", "NO-SUCH-CODESET", "a\xED\xB3\x80"},
      {"empty", "", "CP1251", ""},
  };
  for (const NativeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string utf8 = platform::NativeToUtf8(c.bytes, c.codeset);
    EXPECT_EQ(utf8, c.utf8);
    // For an unknown codeset FromUtf8 passes the bytes unchanged and would not undo the escapes,
    // so the round trip is not checked there.
    if (std::string(c.codeset) != "NO-SUCH-CODESET") {
      EXPECT_EQ(platform::FromUtf8(utf8, c.codeset), c.bytes);
    }
  }
}

// Every byte from 1 to 255, decodable or not, must survive NativeToUtf8 followed by FromUtf8 in
// each of these codesets.
TEST(NativeToUtf8, EveryByteComesBack) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (const char* codeset : {"UTF-8", "CP1251", "CP1252", "ISO-8859-9", "KOI8-R", "ANSI_X3.4-1968"}) {
    EXPECT_EQ(platform::FromUtf8(platform::NativeToUtf8(all, codeset), codeset), all) << codeset;
  }
}

TEST(PathText, IsTheLocaleCodesetDecoded) {
  // In a child process: the locale is captured once per process.
  const int rc = test_support::RunInChild([] {
    ::setenv("LOCPATH", test_support::TestLocPath().c_str(), 1);
    // LOCPATH points the C library at the tests' own locales, so ru_RU.CP1251 need not be
    // installed. Return codes 10 to 12 name the step that failed.
    if (std::setlocale(LC_ALL, "ru_RU.CP1251") == nullptr) return 10;
    platform::CaptureLocale();
    const std::filesystem::path path("/tmp/" + Cp1251(U"Темп") + "/\x98");
    // The trailing 0x98 has no character in CP1251, so it appears escaped; the next check makes
    // sure the escape turns back into that byte.
    if (platform::PathText(path) != "/tmp/Темп/\xED\xB2\x98") return 11;
    if (platform::FromUtf8(platform::PathText(path), platform::LocaleCodeset()) != path.native()) return 12;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(SystemErrorText, IsUtf8) { EXPECT_EQ(platform::SystemErrorText(ENOENT), "No such file or directory"); }

TEST(CaptureLocale, ReadsTheProcessLocale) {
  // In a child process: the facts are captured once per process.
  int rc = test_support::RunInChild([] {
    if (std::setlocale(LC_ALL, "C") == nullptr) return 10;
    platform::CaptureLocale();
    // glibc names the codeset of the C locale ANSI_X3.4-1968.
    if (platform::LocaleCodeset() != "ANSI_X3.4-1968") return 11;
    // Captured: a later change of LC_CTYPE (a toolkit's) does not reach the log's codeset.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) return 12;
    if (platform::LocaleCodeset() != "ANSI_X3.4-1968") return 13;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
