/*
 * Builds the log's time-of-day text from locale settings. Without a layout it is hours, separator,
 * minutes, separator, seconds, with an optional AM/PM marker before or after; with a layout, each
 * field is rendered in the order listed. Small helpers format the hours, two-digit fields, the
 * zone offset and the marker.
 */
#include "core/timeformat.h"

#include <cstdio>
#include <cstdlib>

#include "common/ascii.h"

namespace core {

namespace {

std::string Hours(const platform::TimeFormatSettings& s, int hour) {
  if (s.twelve_hour) {
    // For example, hour 0 becomes 12 and hour 15 becomes 3. Marker still picks AM or PM from the
    // unconverted 0-23 hour.
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  char digits[8];
  std::snprintf(digits, sizeof digits, s.leading_zero_hours ? "%02d" : "%d", hour);
  return digits;
}

std::string TwoDigits(int value) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02d", value);
  return digits;
}

std::string Offset(long seconds) {
  // The sign comes from seconds and the digits from its absolute value: -19800 seconds gives 330
  // minutes, shown as "-0530". Hours are taken modulo 100 so that they always fit two digits.
  const long minutes = std::labs(seconds) / 60;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02ld%02ld", seconds < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
  return text;
}

const std::string& Marker(const platform::TimeFormatSettings& s, const platform::TimeOfDay& t) {
  return t.hour < 12 ? s.am_text : s.pm_text;
}

}  // namespace

std::string FormatLongTime(const platform::TimeFormatSettings& s, const platform::TimeOfDay& t) {
  if (s.layout.empty()) {
    std::string text = Hours(s, t.hour) + s.separator + TwoDigits(t.minute) + s.separator + TwoDigits(t.second);
    if (s.twelve_hour) text = s.marker_first ? Marker(s, t) + " " + text : text + " " + Marker(s, t);
    return text;
  }
  std::string text;
  for (const platform::TimeField& field : s.layout) {
    switch (field.kind) {
      case platform::TimeField::kText:
        text += field.text;
        break;
      case platform::TimeField::kHours:
        text += Hours(s, t.hour);
        break;
      case platform::TimeField::kMinutes:
        text += TwoDigits(t.minute);
        break;
      case platform::TimeField::kSeconds:
        text += TwoDigits(t.second);
        break;
      case platform::TimeField::kMarker:
        // Marker fields add nothing on a 24-hour clock, even when the layout lists them.
        if (s.twelve_hour) text += Marker(s, t);
        break;
      case platform::TimeField::kMarkerLower:
        if (s.twelve_hour) text += ulvenor::AsciiLower(Marker(s, t));
        break;
      case platform::TimeField::kZoneName:
        text += t.zone;
        break;
      case platform::TimeField::kZoneOffset:
        text += Offset(t.utc_offset);
        break;
    }
  }
  return text;
}

}  // namespace core
