#include "core/runlog.h"

#include "core/appname.h"
#include "core/timeformat.h"

namespace core {

RunLogOptions RunLogOptions::FromSystem() {
  return {platform::TempDir(), platform::LocaleCodeset(), platform::LongTimeFormat(), platform::LocalTimeOfDay};
}

void RunLog::OpenLog(const RunLogOptions& options) {
  CloseLog();
  options_ = options;
  std::string dir = options.dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  file_name_ = dir + AppName + ".log";
  log_opened_ = file_.Create(file_name_, nullptr);
}

void RunLog::WriteLog(const std::string& message) noexcept {
  if (!log_opened_) return;
  try {
    platform::TimeOfDay now = options_.clock ? options_.clock() : platform::LocalTimeOfDay();
    std::string line = FormatLongTime(options_.time_format, now) + " " + message + "\r\n";
    buffer_ += platform::FromUtf8(line, options_.codeset);
    while (buffer_.size() >= kBufferSize) Flush(kBufferSize);
  } catch (...) {
    // A log line is never worth disturbing the wizard; the next call tries again.
  }
}

void RunLog::Flush(size_t count) noexcept {
  // A failed write loses that piece, as a full disk would; later lines are tried again.
  file_.Write(buffer_.data(), count);
  buffer_.erase(0, count);
}

void RunLog::CloseLog() noexcept {
  if (!log_opened_) return;
  Flush(buffer_.size());
  file_.Close();
  log_opened_ = false;
}

}  // namespace core
