// The run log's time: the C library's own time of day for the locale, whatever codeset LC_TIME has.
#include "platform/text/time_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/text/codeset.h"
#include "tests/support/test_locale.h"

namespace {

platform::TimeOfDay Moscow(int hour, int minute, int second) {
  platform::TimeOfDay t{hour, minute, second};
  std::snprintf(t.zone, sizeof t.zone, "MSK");
  t.utc_offset = 3 * 3600;
  return t;
}

// strftime("%X") under the process locale, as its bytes, the time zone's name (which some locales
// write, "MSK" here) taken out with one space beside it.
std::string StrftimeX(const platform::TimeOfDay& t) {
  std::tm tm{};
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_mday = 1;
  tm.tm_zone = t.zone;
  tm.tm_gmtoff = t.utc_offset;
  char text[256];
  std::string x(text, std::strftime(text, sizeof text, "%X", &tm));
  const size_t zone = x.find(t.zone);
  if (zone == std::string::npos) return x;
  if (zone > 0 && x[zone - 1] == ' ') return x.erase(zone - 1, 4);
  return x.erase(zone, zone + 3 < x.size() && x[zone + 3] == ' ' ? 4 : 3);
}

struct TimeLocaleCase {
  const char* lc_all;
  const char* lc_time;       // nullptr: as LC_ALL
  const char* time_codeset;  // the codeset LC_TIME's texts are in
};

TEST(TimeText, IsTheLocaleTimeOfTheCLibrary) {
  const TimeLocaleCase cases[] = {
      {"C", nullptr, "ANSI_X3.4-1968"},
      {"ru_RU.UTF-8", nullptr, "UTF-8"},
      {"ru_RU.CP1251", nullptr, "CP1251"},
      {"en_US.UTF-8", nullptr, "UTF-8"},  // 12-hour
      {"fi_FI.UTF-8", nullptr, "UTF-8"},
      {"ar_EG.UTF-8", nullptr, "UTF-8"},  // 12-hour, Arabic AM/PM
      {"ar_EG.CP1256", nullptr, "CP1256"},
      {"ar_SA.UTF-8", nullptr, "UTF-8"},  // blank-padded hours
      {"tr_TR.UTF-8", nullptr, "UTF-8"},
      {"ja_JP.UTF-8", nullptr, "UTF-8"},
      {"ja_JP.EUC-JP", nullptr, "EUC-JP"},
      {"ko_KR.EUC-KR", nullptr, "EUC-KR"},
      {"zh_CN.GBK", nullptr, "GBK"},
      {"zh_HK.UTF-8", nullptr, "UTF-8"},  // AM/PM first, the zone's name last
      {"hi_IN.UTF-8", nullptr, "UTF-8"},  // the zone's name last
      // LC_TIME's codeset is not LC_CTYPE's: its texts are read in LC_TIME's own.
      {"ru_RU.UTF-8", "ja_JP.EUC-JP", "EUC-JP"},
      {"ru_RU.CP1251", "ko_KR.EUC-KR", "EUC-KR"},
      {"C", "zh_CN.GBK", "GBK"},
      {"ru_RU.CP1251", "en_US.UTF-8", "UTF-8"},
      {"ru_RU.UTF-8", "zh_HK.BIG5-HKSCS", "BIG5-HKSCS"},
      {"ja_JP.UTF-8", "ar_EG.CP1256", "CP1256"},
  };
  for (const TimeLocaleCase& c : cases) {
    const char* lc_time = c.lc_time != nullptr ? c.lc_time : c.lc_all;
    SCOPED_TRACE(std::string(c.lc_all) + ", LC_TIME " + lc_time);
    test_support::ScopedLocale all(c.lc_all);
    ASSERT_TRUE(all.ok());
    test_support::ScopedLocale time(LC_TIME, lc_time);
    ASSERT_TRUE(time.ok());
    for (const platform::TimeOfDay& t : {Moscow(0, 0, 0), Moscow(9, 7, 5), Moscow(12, 30, 0), Moscow(21, 7, 5)}) {
      EXPECT_EQ(platform::TimeText(t), platform::ToUtf8(StrftimeX(t), c.time_codeset)) << t.hour;
    }
  }
}

// The long time format is hours, minutes, seconds and the AM/PM text, never the time zone, though
// some locales' format holds it.
TEST(TimeText, HoldsNoTimeZone) {
  const struct {
    const char* locale;
    std::string text;  // 21:07:05
  } cases[] = {
      {"ar_EG.UTF-8", "09:07:05 م"},  {"hi_IN.UTF-8", "09:07:05 अपराह्न"}, {"zh_HK.UTF-8", "下午 09時07分05秒"},
      {"en_US.UTF-8", "09:07:05 PM"}, {"ru_RU.UTF-8", "21:07:05"},        {"ja_JP.UTF-8", "21時07分05秒"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    test_support::ScopedLocale all(c.locale);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(platform::TimeText(Moscow(21, 7, 5)), c.text);
  }
}

}  // namespace
