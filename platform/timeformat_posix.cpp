#include "platform/timeformat_posix.h"

namespace platform {

namespace {

// Expands the composite conversions so that only single fields remain.
std::string Expand(const std::string& fmt, const std::string& t_fmt_ampm, int depth = 0) {
  std::string out;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%' || i + 1 >= fmt.size()) {
      out += fmt[i];
      continue;
    }
    char c = fmt[i + 1];
    if (c == 'T') {
      out += "%H:%M:%S";
    } else if (c == 'R') {
      out += "%H:%M";
    } else if (c == 'r' && depth == 0) {
      out += Expand(t_fmt_ampm.empty() ? "%I:%M:%S %p" : t_fmt_ampm, t_fmt_ampm, depth + 1);
    } else {
      out += fmt.substr(i, 2);
    }
    ++i;
  }
  return out;
}

}  // namespace

TimeFormatSettings ParsePosixTimeFormat(const std::string& t_fmt, const std::string& t_fmt_ampm, const std::string& am,
                                        const std::string& pm) {
  TimeFormatSettings s;
  s.am_text = am;
  s.pm_text = pm;
  const std::string fmt = Expand(t_fmt.empty() ? "%H:%M:%S" : t_fmt, t_fmt_ampm);
  size_t hour_pos = std::string::npos, marker_pos = std::string::npos;
  for (size_t i = 0; i + 1 < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    size_t j = i + 1;
    bool no_pad = false;
    if (fmt[j] == '-' || fmt[j] == '_') {  // glibc flags: no padding, space padding
      no_pad = true;
      if (++j >= fmt.size()) break;
    }
    // %OH, %OI ("alternative digits", e.g. Persian) and %E... name the same fields.
    if (fmt[j] == 'E' || fmt[j] == 'O') {
      if (++j >= fmt.size()) break;
    }
    char c = fmt[j];
    if (hour_pos == std::string::npos && (c == 'H' || c == 'k' || c == 'I' || c == 'l')) {
      hour_pos = i;
      s.twelve_hour = (c == 'I' || c == 'l');
      s.leading_zero_hours = !no_pad && (c == 'H' || c == 'I');
      // The separator is the literal text between the hour field and the next field.
      size_t next = fmt.find('%', j + 1);
      s.separator = fmt.substr(j + 1, next == std::string::npos ? std::string::npos : next - j - 1);
    } else if (marker_pos == std::string::npos && (c == 'p' || c == 'P')) {
      marker_pos = i;
    }
    i = j;
  }
  if (s.separator.empty()) s.separator.assign(1, ':');
  s.marker_first = marker_pos != std::string::npos && hour_pos != std::string::npos && marker_pos < hour_pos;
  return s;
}

}  // namespace platform
