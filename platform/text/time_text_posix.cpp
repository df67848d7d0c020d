// The local time of day and its text in the locale on Linux (localtime_r, strftime).
#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <clocale>
#include <string>

#include "platform/text/codeset.h"
#include "platform/text/time_text.h"

namespace platform {

namespace {

// The codeset of the LC_TIME locale, in which strftime writes its texts as they are.
std::string TimeCodeset() {
  const char* name = std::setlocale(LC_TIME, nullptr);
  locale_t time_locale = name != nullptr ? ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0)) : nullptr;
  if (time_locale == static_cast<locale_t>(0)) return nl_langinfo(CODESET);
  std::string codeset = ::nl_langinfo_l(CODESET, time_locale);
  ::freelocale(time_locale);
  return codeset;
}

// `format` with "%r" (the locale's 12-hour format) written out, its other conversions kept.
std::string WithTwelveHourFormat(const std::string& format) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'r') {
      const std::string twelve = ::nl_langinfo(T_FMT_AMPM);
      out += twelve.empty() || twelve.find("%r") != std::string::npos ? std::string("%I:%M:%S %p") : twelve;
      ++i;
      continue;
    }
    out += format[i];
    if (format[i] == '%' && i + 1 < format.size()) out += format[++i];  // "%%" stays one conversion
  }
  return out;
}

// `format` without its time zone ("%Z", "%z"), each with one space beside it.
std::string WithoutZone(const std::string& format) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 'Z' || format[i + 1] == 'z')) {
      ++i;
      if (!out.empty() && out.back() == ' ') {
        out.pop_back();
      } else if (i + 1 < format.size() && format[i + 1] == ' ') {
        ++i;
      }
      continue;
    }
    out += format[i];
    if (format[i] == '%' && i + 1 < format.size()) out += format[++i];
  }
  return out;
}

// The locale's long time format with hours, minutes, seconds and the AM/PM text only: some locales
// put the time zone into it ("%Z %I:%M:%S %p" in ar_EG, "%I:%M:%S %p %Z" in hi_IN).
std::string TimeFormat() { return WithoutZone(WithTwelveHourFormat(::nl_langinfo(T_FMT))); }

}  // namespace

TimeOfDay LocalTimeOfDay() {
  time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  TimeOfDay t{tm.tm_hour, tm.tm_min, tm.tm_sec};
  // The abbreviation comes from TZ or the zone files: only printable ASCII of it is kept.
  size_t length = 0;
  for (const char* c = tm.tm_zone; c != nullptr && *c != '\0' && length + 1 < sizeof t.zone; ++c) {
    if (*c > ' ' && *c < 0x7F) t.zone[length++] = *c;
  }
  t.utc_offset = tm.tm_gmtoff;
  return t;
}

std::string TimeText(const TimeOfDay& time) {
  struct tm tm {};
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_mday = 1;
  tm.tm_year = 100;
  tm.tm_zone = time.zone;
  tm.tm_gmtoff = time.utc_offset;
  // A locale's time format is a few dozen bytes; a text that does not fit here is no time to trust.
  char text[256];
  const std::string format = TimeFormat();
  size_t length = format.empty() ? 0 : ::strftime(text, sizeof text, format.c_str(), &tm);
  if (length == 0) length = ::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return ToUtf8(std::string(text, length), TimeCodeset());
}

}  // namespace platform
