// The local time of day and its text in the user's locale. Linux: time_text_posix.cpp.
#ifndef ULVENOR_PLATFORM_TIME_TEXT_H_
#define ULVENOR_PLATFORM_TIME_TEXT_H_

#include <string>

namespace platform {

// Local time of day.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  char zone[16] = {};   // the time zone's abbreviation ("MSK"), printable ASCII, zero-terminated
  long utc_offset = 0;  // seconds east of UTC
};
TimeOfDay LocalTimeOfDay();

// `time` as the C library writes a time of day under the process's LC_TIME (its long time format,
// strftime "%X" as `date +%X` does: "21:07:19", "09時07分19秒", "09:07:19 PM") with hours, minutes,
// seconds and the AM/PM text only: a time zone that the locale's format holds is left out. As
// UTF-8: LC_TIME's texts are in LC_TIME's own codeset, which need not be LC_CTYPE's; they are
// converted from it. A locale whose time text would not fit in 255 bytes gets "%H:%M:%S" instead.
std::string TimeText(const TimeOfDay& time);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_TIME_TEXT_H_
