// The long time format of the run log: a pure formatter, settings in, text out.
#ifndef ULVENOR_CORE_TIMEFORMAT_H_
#define ULVENOR_CORE_TIMEFORMAT_H_

#include <string>

#include "platform/platform.h"

namespace core {

// Hours (leading zero only when asked; 0-23, or 1-12 on a 12-hour clock), two-digit minutes and
// seconds and, on a 12-hour clock only, the AM/PM text. With a layout, the fields and literal texts
// follow each other as it says ("09時07分05秒", "오후 9시 07분 05초"); without one the time is hours,
// separator, minutes, separator, seconds, and the AM/PM text goes before it followed by a blank, or
// after it preceded by a blank.
std::string FormatLongTime(const platform::TimeFormatSettings& settings, const platform::TimeOfDay& time);

}  // namespace core

#endif  // ULVENOR_CORE_TIMEFORMAT_H_
