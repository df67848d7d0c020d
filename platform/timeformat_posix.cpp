#include "platform/timeformat_posix.h"

namespace platform {

namespace {

// A locale's time format is a few dozen bytes; one that is longer is no time format to trust.
constexpr size_t kMaxFormat = 256;

// Expands the composite conversions so that only single fields remain.
std::string Expand(const std::string& fmt, const std::string& t_fmt_ampm, int depth = 0) {
  std::string out;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%' || i + 1 >= fmt.size()) {
      out += fmt[i];
      continue;
    }
    char c = fmt[i + 1];
    if (c == 'T' || c == 'X') {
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

void AddText(std::vector<TimeField>& layout, const std::string& text) {
  if (text.empty()) return;
  if (!layout.empty() && layout.back().kind == TimeField::kText) {
    layout.back().text += text;
  } else {
    layout.push_back({TimeField::kText, text});
  }
}

// Text of the locale, with control characters made visible: a line break in a locale's time format
// or AM/PM text must not split a log line.
char Visible(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F ? '?' : c;
}

std::string VisibleText(const std::string& text) {
  std::string out = text.substr(0, kMaxFormat);
  for (char& c : out) c = Visible(c);
  return out;
}

}  // namespace

TimeFormatSettings ParsePosixTimeFormat(const std::string& t_fmt, const std::string& t_fmt_ampm, const std::string& am,
                                        const std::string& pm) {
  TimeFormatSettings s;
  s.am_text = VisibleText(am);
  s.pm_text = VisibleText(pm);
  const bool usable = !t_fmt.empty() && t_fmt.size() <= kMaxFormat && t_fmt_ampm.size() <= kMaxFormat;
  const std::string fmt = Expand(usable ? t_fmt : "%H:%M:%S", t_fmt_ampm);
  size_t hour_pos = std::string::npos, marker_pos = std::string::npos;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%' || i + 1 >= fmt.size()) {
      AddText(s.layout, std::string(1, Visible(fmt[i])));
      continue;
    }
    size_t j = i + 1;
    bool no_pad = false;
    // glibc flags ('-': no padding, '_': blanks, '0', '^', '#') and a field width.
    while (j < fmt.size() && (fmt[j] == '-' || fmt[j] == '_' || fmt[j] == '0' || fmt[j] == '^' || fmt[j] == '#')) {
      if (fmt[j] == '-' || fmt[j] == '_') no_pad = true;
      ++j;
    }
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') ++j;
    // %OH, %OI ("alternative digits", e.g. Persian) and %E... name the same fields.
    if (j < fmt.size() && (fmt[j] == 'E' || fmt[j] == 'O')) ++j;
    if (j >= fmt.size()) break;
    const char c = fmt[j];
    i = j;
    switch (c) {
      case 'H':
      case 'k':
      case 'I':
      case 'l':
        if (hour_pos == std::string::npos) {
          hour_pos = s.layout.size();
          s.twelve_hour = (c == 'I' || c == 'l');
          s.leading_zero_hours = !no_pad && (c == 'H' || c == 'I');
        }
        s.layout.push_back({TimeField::kHours, {}});
        break;
      case 'M':
        s.layout.push_back({TimeField::kMinutes, {}});
        break;
      case 'S':
        s.layout.push_back({TimeField::kSeconds, {}});
        break;
      case 'p':
      case 'P':
        if (marker_pos == std::string::npos) marker_pos = s.layout.size();
        s.layout.push_back({c == 'P' ? TimeField::kMarkerLower : TimeField::kMarker, {}});
        break;
      case 'Z':
        s.layout.push_back({TimeField::kZoneName, {}});
        break;
      case 'z':
        s.layout.push_back({TimeField::kZoneOffset, {}});
        break;
      case '%':
        AddText(s.layout, "%");
        break;
      case 'n':
      case 't':
        AddText(s.layout, " ");  // a line break or tab would split or shift the log line
        break;
      default:
        break;  // a field of the date (not in any time format): left out
    }
  }
  s.marker_first = marker_pos != std::string::npos && hour_pos != std::string::npos && marker_pos < hour_pos;
  // Without an hour field the format is no time of day: the plain arrangement then.
  if (hour_pos == std::string::npos) s.layout.clear();
  return s;
}

}  // namespace platform
