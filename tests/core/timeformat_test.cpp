/*
 * Tests how a time of day becomes the log's text. FormatLongTime turns hand-built settings into
 * text, ParsePosixTimeFormat turns a locale's POSIX format strings into those settings, and
 * CurrentLongTimeFormat reads the settings from the current locale. The last is checked against
 * what strftime's %X writes for the same time. Settings and Moscow build the inputs, and
 * ScopedLocale switches the process locale for each case.
 */
#include "core/timeformat.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/timeformat_posix.h"
#include "tests/support/test_locale.h"

namespace {

using platform::TimeFormatSettings;
using platform::TimeOfDay;

// Defaults keep most cases to one or two arguments. The colon separator and the "AM"/"PM" texts
// are set even for 24 h cases, which lets the "AM/PM texts ignored" case show that markers are
// dropped when twelve_hour is false.
TimeFormatSettings Settings(bool leading_zero, bool twelve_hour, bool marker_first = false,
                            const std::string& separator = ":", const std::string& am = "AM",
                            const std::string& pm = "PM") {
  TimeFormatSettings s;
  s.leading_zero_hours = leading_zero;
  s.twelve_hour = twelve_hour;
  s.marker_first = marker_first;
  s.separator = separator;
  s.am_text = am;
  s.pm_text = pm;
  return s;
}

struct FormatCase {
  const char* name;
  TimeFormatSettings settings;
  TimeOfDay time;
  const char* text;
};

// The 12 h cases pin the hour mapping: 0 shows as 12 AM, 12 as 12 PM, 21 as 9 PM, and 13 as 01 PM
// when a leading zero is asked for.
TEST(FormatLongTime, Table) {
  const FormatCase cases[] = {
      {"Russian settings", Settings(false, false), {9, 5, 7}, "9:05:07"},
      {"24 h, leading zero", Settings(true, false), {9, 5, 7}, "09:05:07"},
      {"24 h, midnight", Settings(false, false), {0, 0, 0}, "0:00:00"},
      {"24 h, last second", Settings(true, false), {23, 59, 59}, "23:59:59"},
      {"24 h, AM/PM texts ignored", Settings(false, false), {21, 5, 7}, "21:05:07"},
      {"12 h, marker after", Settings(false, true), {21, 5, 7}, "9:05:07 PM"},
      {"12 h, leading zero", Settings(true, true), {21, 5, 7}, "09:05:07 PM"},
      {"12 h, marker first", Settings(false, true, true), {21, 5, 7}, "PM 9:05:07"},
      {"12 h, morning", Settings(false, true), {9, 5, 7}, "9:05:07 AM"},
      {"12 h, midnight is 12 AM", Settings(false, true), {0, 0, 0}, "12:00:00 AM"},
      {"12 h, noon is 12 PM", Settings(false, true), {12, 0, 0}, "12:00:00 PM"},
      {"12 h, before noon", Settings(true, true), {11, 59, 59}, "11:59:59 AM"},
      {"12 h, one in the afternoon", Settings(true, true), {13, 0, 1}, "01:00:01 PM"},
      {"dot separator", Settings(false, false, false, "."), {9, 5, 7}, "9.05.07"},
      {"UTF-8 marker first", Settings(false, true, true, ":", "上午", "下午"), {21, 5, 7}, "下午 9:05:07"},
  };
  for (const FormatCase& c : cases) {
    // Every case runs inside one test, so the trace names the case that failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::FormatLongTime(c.settings, c.time), c.text);
  }
}

// A locale's time format, read and then used: what the log shows at 09:05:07 and at 21:05:07 in the
// zone MSK (UTC+3).
struct ParseCase {
  const char* t_fmt;
  const char* t_fmt_ampm;
  const char* morning;
  const char* evening;
};

// Sets a zone name and offset so %Z and %z have something to show. 3 * 3600 = 10800 seconds is
// written as "+0300". snprintf is bounded by sizeof t.zone, so the name always fits and is
// terminated.
TimeOfDay Moscow(int hour, int minute, int second) {
  TimeOfDay t{hour, minute, second};
  std::snprintf(t.zone, sizeof t.zone, "MSK");
  t.utc_offset = 3 * 3600;
  return t;
}

// Each case's strings are parsed with "AM"/"PM" as the marker texts, then formatted at 09:05:07
// and 21:05:07. The expected texts show that %r takes t_fmt_ampm when that string is given.
// Otherwise %r gives the 12 h arrangement with its marker after the time.
TEST(ParsePosixTimeFormat, FormatsAsTheLocaleAsks) {
  const ParseCase cases[] = {
      {"%H:%M:%S", "", "09:05:07", "21:05:07"},
      {"%T", "", "09:05:07", "21:05:07"},
      {"%r", "%I:%M:%S %p", "09:05:07 AM", "09:05:07 PM"},
      {"%r", "%p %I:%M:%S", "AM 09:05:07", "PM 09:05:07"},
      {"%r", "", "09:05:07 AM", "09:05:07 PM"},  // glibc's own %r
      {"%p %I:%M:%S", "", "AM 09:05:07", "PM 09:05:07"},
      {"%I:%M:%S %p", "", "09:05:07 AM", "09:05:07 PM"},
      {"%-H:%M:%S", "", "9:05:07", "21:05:07"},
      {"%_H:%M:%S", "", "9:05:07", "21:05:07"},
      {"%k.%M.%S", "", "9.05.07", "21.05.07"},
      {"%l:%M:%S %P", "", "9:05:07 am", "9:05:07 pm"},  // %P: the marker in small letters
      {"%-I:%M:%S %p", "", "9:05:07 AM", "9:05:07 PM"},
      {"%H.%M.%S", "", "09.05.07", "21.05.07"},
      {"%OH:%OM:%OS", "", "09:05:07", "21:05:07"},           // alternative digits (Persian)
      {"%OI:%OM:%OS %p", "", "09:05:07 AM", "09:05:07 PM"},  // alternative digits, 12 h
      {"%Z %I:%M:%S %p", "", "MSK 09:05:07 AM", "MSK 09:05:07 PM"},
      {"%p%I.%M.%S %Z", "", "AM09.05.07 MSK", "PM09.05.07 MSK"},
      {"%H:%M:%S %Z", "", "09:05:07 MSK", "21:05:07 MSK"},
      {"kl. %H.%M %z", "", "kl. 09.05 +0300", "kl. 21.05 +0300"},
      {"%R", "", "09:05", "21:05"},
      // Every literal of the format is kept.
      {"%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92", "",
       "09\xE6\x99\x82"
       "05\xE5\x88\x86"
       "07\xE7\xA7\x92",
       "21\xE6\x99\x82"
       "05\xE5\x88\x86"
       "07\xE7\xA7\x92"},
      {"%r", "%p %I\xEC\x8B\x9C %M\xEB\xB6\x84 %S\xEC\xB4\x88", "AM 09\xEC\x8B\x9C 05\xEB\xB6\x84 07\xEC\xB4\x88",
       "PM 09\xEC\x8B\x9C 05\xEB\xB6\x84 07\xEC\xB4\x88"},
      {"[%H|%M|%S]", "", "[09|05|07]", "[21|05|07]"},
      {"%H:%M:%S 100%%", "", "09:05:07 100%", "21:05:07 100%"},
      // A line break in a locale's format must not split the log line.
      {"%H:%M%n%S", "", "09:05 07", "21:05 07"},
      {"%H:%M\n%S\x7F", "", "09:05?07?", "21:05?07?"},
      {"%Y-%m-%d %H:%M:%S", "", "-- 09:05:07", "-- 21:05:07"},  // date fields are no part of a time
      {"", "", "09:05:07", "21:05:07"},                         // no format: the C locale's
      {"%M:%S", "", "9:05:07", "21:05:07"},                     // no hours: the plain arrangement
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string("t_fmt \"") + c.t_fmt + "\", t_fmt_ampm \"" + c.t_fmt_ampm + "\"");
    // The marker texts passed here are the ones the expected strings contain, so %p shows as AM/PM
    // and %P as am/pm.
    const TimeFormatSettings s = platform::ParsePosixTimeFormat(c.t_fmt, c.t_fmt_ampm, "AM", "PM");
    EXPECT_EQ(core::FormatLongTime(s, Moscow(9, 5, 7)), c.morning);
    EXPECT_EQ(core::FormatLongTime(s, Moscow(21, 5, 7)), c.evening);
  }
}

TEST(ParsePosixTimeFormat, ZoneOffsets) {
  const TimeFormatSettings s = platform::ParsePosixTimeFormat("%T %z", "", "", "");
  TimeOfDay t{9, 5, 7};
  // -(3 * 3600 + 30 * 60) = -12600 seconds prints as "-0330", and 5 * 3600 + 45 * 60 = 20700
  // seconds prints as "+0545": the sign, then two-digit hours and minutes.
  t.utc_offset = -(3 * 3600 + 30 * 60);
  EXPECT_EQ(core::FormatLongTime(s, t), "09:05:07 -0330");
  t.utc_offset = 5 * 3600 + 45 * 60;
  EXPECT_EQ(core::FormatLongTime(s, t), "09:05:07 +0545");
}

TEST(ParsePosixTimeFormat, LineBreaksInMarkerTextsAreMadeVisible) {
  const TimeFormatSettings s = platform::ParsePosixTimeFormat("%r", "", "A\r\nM", "P\nM\x01");
  EXPECT_EQ(core::FormatLongTime(s, {9, 5, 7}), "09:05:07 A??M");
  EXPECT_EQ(core::FormatLongTime(s, {21, 5, 7}), "09:05:07 P?M?");
}

TEST(ParsePosixTimeFormat, OversizedFormatIsNotTrusted) {
  // 100000 bytes are appended to both formats. The expected "09:05:07" has neither marker nor the
  // doubled %r, so formats this long are not followed.
  const std::string huge(100000, 'x');
  const TimeFormatSettings s = platform::ParsePosixTimeFormat("%r" + huge, "%r%r" + huge, "AM", "PM");
  EXPECT_EQ(core::FormatLongTime(s, {9, 5, 7}), "09:05:07");
}

TEST(ParsePosixTimeFormat, KeepsTheLocaleMarkerTexts) {
  const TimeFormatSettings s = platform::ParsePosixTimeFormat("%p %I:%M:%S", "", "午前", "午後");
  // With a 12 h format, hour 0 shows as 12 with the first marker text and hour 12 shows as 12 with
  // the second, both kept as the locale's own texts.
  EXPECT_EQ(core::FormatLongTime(s, {0, 30, 0}), "午前 12:30:00");
  EXPECT_EQ(core::FormatLongTime(s, {12, 30, 0}), "午後 12:30:00");
}

// What `date +%X` writes in the locale, as UTF-8.
std::string DateX(const TimeOfDay& t) {
  // tm_mday is set to 1 because a value-initialised tm has day 0, which is out of range. tm_zone
  // and tm_gmtoff are the glibc fields that %Z and %z read. tm_zone points into t, so t must
  // outlive the strftime call.
  std::tm tm{};
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_mday = 1;
  tm.tm_zone = t.zone;
  tm.tm_gmtoff = t.utc_offset;
  char text[256];
  // strftime returns 0 when the text does not fit in 256 bytes, and the result is then an empty
  // string.
  const size_t n = std::strftime(text, sizeof text, "%X", &tm);
  // strftime writes in the current locale's code set (CP1251, EUC-JP, GBK, ...). The text is
  // converted to UTF-8 so that it compares with FormatLongTime's output.
  return platform::ToUtf8(std::string(text, n), nl_langinfo(CODESET));
}

const char* const kTimeLocales[] = {
    "C",           "ru_RU.UTF-8", "ru_RU.CP1251", "en_US.UTF-8",     "fi_FI.UTF-8",  "ar_EG.UTF-8",
    "tr_TR.UTF-8", "ja_JP.UTF-8", "ja_JP.EUC-JP", "ko_KR.UTF-8",     "ko_KR.EUC-KR", "zh_CN.UTF-8",
    "zh_CN.GBK",   "zh_TW.UTF-8", "zh_HK.UTF-8",  "zh_HK.BIG5-HKSCS"};

// The log's time is the locale's own: every literal, the fields where the locale puts them.
TEST(CurrentLongTimeFormat, WritesTheTimeAsTheLocaleDoes) {
  // Every listed locale must be installed. ASSERT_TRUE ends the test at the first locale that
  // cannot be set.
  for (const char* name : kTimeLocales) {
    test_support::ScopedLocale locale(name);
    ASSERT_TRUE(locale.ok()) << name;
    const TimeFormatSettings s = platform::CurrentLongTimeFormat();
    // Midnight, morning, noon and evening cover both 12 h edges and both markers.
    for (const TimeOfDay& t : {Moscow(0, 0, 0), Moscow(9, 7, 5), Moscow(12, 30, 0), Moscow(21, 7, 5)}) {
      EXPECT_EQ(core::FormatLongTime(s, t), DateX(t)) << name << " at " << t.hour << ":" << t.minute;
    }
  }
}

// A case where LC_TIME and LC_CTYPE differ shows that the time texts are read in LC_TIME's code
// set.
struct LocaleTimeCase {
  const char* lc_all;
  const char* lc_time;  // nullptr: as LC_ALL
  TimeOfDay time;
  const char* text;  // UTF-8
};

TEST(CurrentLongTimeFormat, EastAsianAndTwelveHourLocales) {
  const LocaleTimeCase cases[] = {
      {"ja_JP.UTF-8", nullptr, {9, 7, 19}, "09時07分19秒"},
      {"ko_KR.UTF-8", nullptr, {21, 7, 19}, "21시 07분 19초"},
      {"zh_CN.UTF-8", nullptr, {9, 7, 19}, "09时07分19秒"},
      {"en_US.UTF-8", nullptr, {21, 7, 19}, "09:07:19 PM"},
      {"ru_RU.UTF-8", nullptr, {9, 7, 19}, "09:07:19"},
      // LC_TIME's texts are read in LC_TIME's own code set, whatever LC_CTYPE's is.
      {"ru_RU.UTF-8", "ja_JP.EUC-JP", {9, 7, 19}, "09時07分19秒"},
      {"ru_RU.CP1251", "ko_KR.EUC-KR", {9, 7, 19}, "09시 07분 19초"},
      {"C", "zh_CN.GBK", {9, 7, 19}, "09时07分19秒"},
      {"ru_RU.CP1251", "en_US.UTF-8", {0, 0, 0}, "12:00:00 AM"},
      {"zh_HK.UTF-8", nullptr, Moscow(21, 7, 19), "下午 09時07分19秒 MSK"},
      {"ru_RU.UTF-8", "zh_HK.BIG5-HKSCS", Moscow(9, 7, 19), "上午 09時07分19秒 MSK"},
  };
  for (const LocaleTimeCase& c : cases) {
    // LC_ALL is set before LC_TIME. In the other order, setting LC_ALL would replace the LC_TIME
    // category just chosen.
    test_support::ScopedLocale all(c.lc_all);
    ASSERT_TRUE(all.ok()) << c.lc_all;
    test_support::ScopedLocale time(LC_TIME, c.lc_time != nullptr ? c.lc_time : c.lc_all);
    ASSERT_TRUE(time.ok()) << c.lc_time;
    // The settings are read while both locales are in effect. The expected text is UTF-8 whatever
    // either locale's code set is.
    EXPECT_EQ(core::FormatLongTime(platform::CurrentLongTimeFormat(), c.time), c.text) << c.lc_all << " " << c.lc_time;
  }
}

}  // namespace
