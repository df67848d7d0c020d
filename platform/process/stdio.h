// The process's standard output and error, and ending the process at once. Linux: stdio_posix.cpp.
#ifndef ULVENOR_PLATFORM_PROCESS_STDIO_H_
#define ULVENOR_PLATFORM_PROCESS_STDIO_H_

#include <string>
#include <string_view>

namespace platform {

enum class StdStream { kOut = 1, kErr = 2 };

// Writes all of `bytes` to the process's standard output or error, retrying interrupted and short
// writes. On failure returns false and sets *error to the system's reason ("No space left on
// device", "Broken pipe").
bool WriteStdStream(StdStream stream, std::string_view bytes, std::string* error);

// Writes `bytes` (at most a few hundred: a last message) only when the stream takes them within
// `limit_ms`; a reader that never reads cannot hold the caller. False when it did not.
bool WriteStdStreamWithin(StdStream stream, std::string_view bytes, int limit_ms);

// Closes the standard output and error and ends the process with `exit_code` at once: no exit
// handler runs and no thread is waited for (one may wait on a device, the bus or the network).
[[noreturn]] void EndProcessNow(int exit_code);

// Whether the standard error is the journal's stream: the service manager names that stream in
// JOURNAL_STREAM ("device:inode"), and it stays ours only while standard error is still that very
// file (a program started from a service with its error redirected is not writing to the journal).
bool StdErrIsJournal();

// A reader that went away (a pipe closed by `head`) makes a write fail with EPIPE instead of ending
// the process, so that the caller can still close its files and say what happened.
void IgnoreBrokenPipe();

}  // namespace platform

#endif  // ULVENOR_PLATFORM_PROCESS_STDIO_H_
