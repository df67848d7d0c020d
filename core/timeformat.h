// The long time format of the run log: a pure formatter (settings in, text out) and the parser that
// turns a POSIX locale's time format into those settings.
#ifndef ULVENOR_APP_TIMEFORMAT_H_
#define ULVENOR_APP_TIMEFORMAT_H_

#include <string>

#include "platform/platform.h"

namespace app {

// Hours (leading zero only when asked; 0-23, or 1-12 on a 12-hour clock), separator, two-digit
// minutes, separator, two-digit seconds; on a 12-hour clock the AM/PM text before the time followed
// by a blank, or after it preceded by a blank.
std::string FormatLongTime(const platform::TimeFormatSettings& settings, const platform::TimeOfDay& time);

// Reads a strftime-style time format (nl_langinfo(T_FMT)); %r expands to `t_fmt_ampm`. The AM/PM
// texts are taken as given (UTF-8).
platform::TimeFormatSettings ParsePosixTimeFormat(const std::string& t_fmt, const std::string& t_fmt_ampm,
                                                  const std::string& am, const std::string& pm);

}  // namespace app

#endif  // ULVENOR_APP_TIMEFORMAT_H_
