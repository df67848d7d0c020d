#include "core/timeformat.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/timeformat_posix.h"

namespace {

using platform::TimeFormatSettings;
using platform::TimeOfDay;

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
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::FormatLongTime(c.settings, c.time), c.text);
  }
}

// A locale's time format, read and then used: what the log shows at 09:05:07 and at 21:05:07.
struct ParseCase {
  const char* t_fmt;
  const char* t_fmt_ampm;
  const char* morning;
  const char* evening;
};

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
      {"%l:%M:%S %P", "", "9:05:07 AM", "9:05:07 PM"},
      {"%-I:%M:%S %p", "", "9:05:07 AM", "9:05:07 PM"},
      {"%H.%M.%S", "", "09.05.07", "21.05.07"},
      {"%OH:%OM:%OS", "", "09:05:07", "21:05:07"},           // alternative digits (Persian)
      {"%OI:%OM:%OS %p", "", "09:05:07 AM", "09:05:07 PM"},  // alternative digits, 12 h
      {"%Z %I:%M:%S %p", "", "09:05:07 AM", "09:05:07 PM"},  // a time zone field before the hours
      {"%p%I.%M.%S %Z", "", "AM 09.05.07", "PM 09.05.07"},
      {"%H:%M:%S %Z", "", "09:05:07", "21:05:07"},
      {"", "", "09:05:07", "21:05:07"},  // no format: the C locale's
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string("t_fmt \"") + c.t_fmt + "\", t_fmt_ampm \"" + c.t_fmt_ampm + "\"");
    const TimeFormatSettings s = platform::ParsePosixTimeFormat(c.t_fmt, c.t_fmt_ampm, "AM", "PM");
    EXPECT_EQ(core::FormatLongTime(s, {9, 5, 7}), c.morning);
    EXPECT_EQ(core::FormatLongTime(s, {21, 5, 7}), c.evening);
  }
}

TEST(ParsePosixTimeFormat, KeepsTheLocaleMarkerTexts) {
  const TimeFormatSettings s = platform::ParsePosixTimeFormat("%p %I:%M:%S", "", "午前", "午後");
  EXPECT_EQ(core::FormatLongTime(s, {0, 30, 0}), "午前 12:30:00");
  EXPECT_EQ(core::FormatLongTime(s, {12, 30, 0}), "午後 12:30:00");
}

}  // namespace
