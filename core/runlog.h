// The run log: Ulvenor.log in the temp folder, one "time message" line per event, CR LF line ends,
// in the locale's codeset, written through a 128-byte buffer. It never disturbs the caller: every
// failure is dropped, and a line goes into the file whole or not at all (a full disk that is freed
// later leaves no fragment). Any thread may write: a stop's last lines come from the thread that ends the
// program. Messages carry outside text (catalogue texts, server answers, paths), so a
// message never spans lines: its control characters are written as '?'.
#ifndef ULVENOR_CORE_RUNLOG_H_
#define ULVENOR_CORE_RUNLOG_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/exclusive_file.h"
#include "platform/text/time_text.h"

namespace core {

struct RunLogOptions {
  std::string dir;      // the temp folder, ending with a separator
  std::string codeset;  // target encoding of the lines
  // The time of day as the line begins with it, UTF-8 (platform::TimeText of now when unset).
  std::function<std::string()> clock;

  // The user's temp folder, codeset and clock.
  static RunLogOptions FromSystem();
};

// The first line of every run, "Запуск приложения Ulvenor", and the last, "Закрытие приложения":
// the wizard and the headless check write the same.
std::string StartLine();
inline constexpr char kClosingLine[] = "Закрытие приложения";

// `encoded` (a message already in `codeset`) with its control characters as '?', so that one event
// stays one line whatever the message holds. A UTF-8 log follows ulvenor::PrintableText (C0, DEL,
// C1, the Unicode line and paragraph separators), its invalid bytes (a path's own) kept as they
// are. In another codeset the bytes below 0x20 and 0x7F become '?': there they are the ASCII
// controls and never part of another character, in text converted from UTF-8 and path bytes alike.
std::string OneLine(std::string encoded, const std::string& codeset);

// `message` (UTF-8) cut to at most `limit` bytes at a character's start, with "..." appended where
// it was cut, so that a catalogue text or a server's answer cannot make one log line of megabytes.
std::string BoundedMessage(const std::string& message, size_t limit);

class RunLog {
 public:
  static constexpr size_t kBufferSize = 128;
  // A message longer than this is cut (BoundedMessage); paths and every real message fit.
  static constexpr size_t kMaxMessageBytes = 1024;

  RunLog() = default;
  ~RunLog() { CloseLog(); }
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Creates <dir>/Ulvenor.log anew. When it cannot (a second running copy holds it, a symlink is
  // planted, the folder is missing) the log stays closed and nothing is reported.
  void OpenLog(const RunLogOptions& options);
  // Appends "time message" CR LF, both kept on one line (OneLine), the message bounded
  // (BoundedMessage). Does nothing while the log is closed; never throws.
  void WriteLog(const std::string& message) noexcept;
  // Writes out the buffer and closes the file; errors are dropped.
  void CloseLog() noexcept;
  // The run's last lines and the close as one step, for whichever thread ends the run first (the
  // program, a stop's grace, a second stop request): `last_lines` is asked for them only while the
  // log is held and still open, so they are written once and never after the close. Gives up when
  // another thread holds the log for longer than `limit`.
  void CloseWithLines(const std::function<std::vector<std::string>()>& last_lines,
                      std::chrono::milliseconds limit) noexcept;
  // For a process that ends at once: writes out the buffered lines (whole lines only ever wait
  // there) unless another thread holds the log for longer than `limit`.
  void WriteOutWithin(std::chrono::milliseconds limit) noexcept;

  bool LogOpened() const { return log_opened_.load(); }
  std::string FileName() const { return file_name_; }

 private:
  void AppendLocked(const std::string& message);
  void Flush(size_t count) noexcept;
  void FlushFullBlocks() noexcept;
  size_t WriteOut(size_t start, size_t count) noexcept;
  void CloseLocked() noexcept;

  std::timed_mutex mu_;  // every member below
  RunLogOptions options_;
  platform::ExclusiveFile file_;
  std::string file_name_;
  std::string buffer_;         // bytes not yet written
  std::uint64_t written_ = 0;  // the file's size as written
  std::uint64_t whole_ = 0;    // the file's size up to its last line end
  std::atomic<bool> log_opened_{false};
};

}  // namespace core

#endif  // ULVENOR_CORE_RUNLOG_H_
