#include "core/timeformat.h"

#include <cstdio>

namespace core {

std::string FormatLongTime(const platform::TimeFormatSettings& s, const platform::TimeOfDay& t) {
  int hour = t.hour;
  if (s.twelve_hour) {
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  char digits[8];
  std::snprintf(digits, sizeof digits, s.leading_zero_hours ? "%02d" : "%d", hour);
  std::string text = digits;
  std::snprintf(digits, sizeof digits, "%02d", t.minute);
  text += s.separator + digits;
  std::snprintf(digits, sizeof digits, "%02d", t.second);
  text += s.separator + digits;
  if (s.twelve_hour) {
    const std::string& marker = t.hour < 12 ? s.am_text : s.pm_text;
    text = s.marker_first ? marker + " " + text : text + " " + marker;
  }
  return text;
}

}  // namespace core
