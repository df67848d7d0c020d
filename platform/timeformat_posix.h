// Turns a POSIX locale's time format into the settings of the run log's long time format.
#ifndef ULVENOR_PLATFORM_TIMEFORMAT_POSIX_H_
#define ULVENOR_PLATFORM_TIMEFORMAT_POSIX_H_

#include <string>

#include "platform/platform.h"

namespace platform {

// Reads a strftime-style time format (nl_langinfo(T_FMT)) into the settings and the layout that
// keeps every literal of it; %r expands to `t_fmt_ampm`. All four texts are UTF-8.
TimeFormatSettings ParsePosixTimeFormat(const std::string& t_fmt, const std::string& t_fmt_ampm, const std::string& am,
                                        const std::string& pm);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_TIMEFORMAT_POSIX_H_
