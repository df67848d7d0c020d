// Conversion of log text to the locale's codeset and back.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/platform.h"
#include "tests/support/test_util.h"

namespace {

using testutil::Cp1251;

// One conversion row: the name printed when it fails, the UTF-8 input, the target codeset, and the
// bytes expected.
struct FromUtf8Case {
  const char* name;
  std::string utf8;
  const char* codeset;
  std::string expected;
};

// Characters the codeset lacks become one '?' each, whatever their byte length. In ASCII, close
// look-alikes are used instead: curly quotes become '"' and the em dash becomes "--". Each
// malformed byte becomes a '?', so "\xFF\xFE" gives two. An unknown codeset passes the bytes
// through unchanged.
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
  // Each pass gives 5 output bytes (two letters, the euro byte, '?', 'a'), 7500 in all, so the
  // missing characters fall across the converter's buffer ends.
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

// The other way round, a byte that has no character, or broken UTF-8, becomes U+FFFD; an unknown
// codeset still passes bytes through.
TEST(ToUtf8, Table) {
  const ToUtf8Case cases[] = {
      {"Windows-1251", Cp1251(U"Запуск"), "CP1251", "Запуск"},
      {"Windows-1252", "caf\xE9", "CP1252", "café"},
      {"byte without a character",
       "a\x98"
       "b",
       "CP1251", "a\uFFFDb"},
      {"broken UTF-8", "a\xD0", "UTF-8", "a\uFFFD"},
      {"ASCII", "PM", "ANSI_X3.4-1968", "PM"},
      {"unknown codeset: bytes pass", "x\xC7", "NO-SUCH-CODESET", "x\xC7"},
      {"empty", "", "CP1251", ""},
  };
  for (const ToUtf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::ToUtf8(c.bytes, c.codeset), c.expected);
  }
}

TEST(ToUtf8, LongTextAcrossTheConversionBuffer) {
  std::string bytes, expected;
  // Three input bytes per pass, 4500 in all, with an unmapped byte in every group.
  for (int i = 0; i < 1500; ++i) {
    bytes += Cp1251(U"Жж") + "\x98";
    expected += "Жж\uFFFD";
  }
  EXPECT_EQ(platform::ToUtf8(bytes, "CP1251"), expected);
}

TEST(CaptureLocale, ReadsTheProcessLocale) {
  // In a child process: the facts are captured once per process.
  int rc = testutil::RunInChild([] {
    // The C locale is set before the capture, since the capture reads the locale that is in force.
    if (std::setlocale(LC_ALL, "C") == nullptr) return 10;
    platform::CaptureLocale();
    if (platform::LocaleCodeset() != "ANSI_X3.4-1968") return 11;
    const platform::TimeFormatSettings time = platform::LongTimeFormat();  // C: %H:%M:%S
    if (!time.leading_zero_hours || time.twelve_hour || time.separator != ":") return 12;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
