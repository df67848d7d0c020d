#include "core/runlog.h"

#include "common/printable.h"
#include "common/utf8.h"
#include "core/appname.h"
#include "platform/files/tempdir.h"
#include "platform/text/codeset.h"

namespace core {

std::string StartLine() { return std::string("Запуск приложения ") + AppName; }

std::string OneLine(std::string encoded, const std::string& codeset) {
  // A UTF-8 log holds no invalid bytes but a path's own (FromUtf8 turned every other one into '?'):
  // they are kept, as the path's bytes go into the log unchanged.
  if (ulvenor::IsUtf8CodesetName(codeset)) return ulvenor::PrintableText(encoded, ulvenor::InvalidBytes::kKept);
  // Another codeset is not decoded: its bytes below 0x80 are ASCII and never part of another
  // character, and bytes from 0x80 up are its own letters (0x80 to 0x9F too, in Windows-1251).
  for (char& c : encoded) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && ulvenor::ShownAsQuestionMark(byte)) c = '?';
  }
  return encoded;
}

std::string BoundedMessage(const std::string& message, size_t limit) {
  if (message.size() <= limit) return message;
  size_t cut = limit;
  // Back to the start of a character: UTF-8 continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  return message.substr(0, cut) + "...";
}

RunLogOptions RunLogOptions::FromSystem() {
  return {platform::TempDir(), platform::LocaleCodeset(),
          [] { return platform::TimeText(platform::LocalTimeOfDay()); }};
}

void RunLog::OpenLog(const RunLogOptions& options) {
  std::lock_guard<std::timed_mutex> lock(mu_);
  CloseLocked();
  options_ = options;
  std::string dir = options.dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  file_name_ = dir + AppName + ".log";
  buffer_.clear();
  written_ = whole_ = 0;
  log_opened_ = file_.Create(file_name_, nullptr);
}

void RunLog::WriteLog(const std::string& message) noexcept {
  if (!log_opened_) return;
  try {
    std::lock_guard<std::timed_mutex> lock(mu_);
    if (!log_opened_) return;  // again: a stop's last words may have closed it meanwhile
    AppendLocked(message);
  } catch (...) {
    // A log line is never worth disturbing the wizard; the next call tries again.
  }
}

void RunLog::AppendLocked(const std::string& message) {
  const std::string time = options_.clock ? options_.clock() : platform::TimeText(platform::LocalTimeOfDay());
  // The locale's time text is outside input too: a line break in it must not split the line. So
  // the only line feed in the buffer ends a line, which the writes below rely on.
  std::string line = OneLine(
      platform::FromUtf8(time + " " + BoundedMessage(message, kMaxMessageBytes), options_.codeset), options_.codeset);
  buffer_ += line;
  buffer_ += "\r\n";
  FlushFullBlocks();
}

void RunLog::CloseWithLines(const std::function<std::vector<std::string>()>& last_lines,
                            std::chrono::milliseconds limit) noexcept {
  std::unique_lock<std::timed_mutex> lock(mu_, std::defer_lock);
  try {
    if (!lock.try_lock_for(limit)) return;
  } catch (...) {
    return;
  }
  if (!log_opened_) return;
  try {
    for (const std::string& line : last_lines()) AppendLocked(line);
  } catch (...) {
    // Out of memory for a line: the log still closes with what it has.
  }
  CloseLocked();
}

void RunLog::FlushFullBlocks() noexcept {
  // Block by block, as a buffered file goes to disk; the written blocks leave the buffer at once at
  // the end, so a long line costs time in proportion to its length.
  size_t done = 0;
  while (buffer_.size() - done >= kBufferSize) done = WriteOut(done, kBufferSize);
  buffer_.erase(0, done);
}

void RunLog::Flush(size_t count) noexcept { buffer_.erase(0, count == 0 ? 0 : WriteOut(0, count)); }

size_t RunLog::WriteOut(size_t start, size_t count) noexcept {
  const size_t end = start + count;
  if (file_.Write(buffer_.data() + start, count)) {
    written_ += count;
    const size_t last_end = buffer_.rfind('\n', end - 1);
    if (last_end != std::string::npos && last_end >= start) whole_ = written_ - (end - 1 - last_end);
    return end;
  }
  // A full disk may have taken part of the write: the file goes back to its last whole line, and
  // every line the write touched is lost whole, the one that runs on past it too. Later lines are
  // tried again.
  if (file_.Truncate(whole_)) written_ = whole_;
  const size_t line_end = buffer_.find('\n', end - 1);
  return line_end == std::string::npos ? buffer_.size() : line_end + 1;
}

void RunLog::CloseLog() noexcept {
  try {
    std::lock_guard<std::timed_mutex> lock(mu_);
    CloseLocked();
  } catch (...) {
    // The lock could not be had (a system error): the file closes with the process.
  }
}

void RunLog::CloseLocked() noexcept {
  if (!log_opened_) return;
  Flush(buffer_.size());
  file_.Close();
  log_opened_ = false;
}

void RunLog::WriteOutWithin(std::chrono::milliseconds limit) noexcept {
  std::unique_lock<std::timed_mutex> lock(mu_, std::defer_lock);
  try {
    if (!lock.try_lock_for(limit)) return;
  } catch (...) {
    return;
  }
  if (log_opened_) Flush(buffer_.size());
}

}  // namespace core
