// The long time format of the run log: a pure formatter, settings in, text out.
#ifndef ULVENOR_CORE_TIMEFORMAT_H_
#define ULVENOR_CORE_TIMEFORMAT_H_

#include <string>

#include "platform/platform.h"

namespace core {

// Hours (leading zero only when asked; 0-23, or 1-12 on a 12-hour clock), separator, two-digit
// minutes, separator, two-digit seconds; on a 12-hour clock the AM/PM text before the time followed
// by a blank, or after it preceded by a blank.
std::string FormatLongTime(const platform::TimeFormatSettings& settings, const platform::TimeOfDay& time);

}  // namespace core

#endif  // ULVENOR_CORE_TIMEFORMAT_H_
