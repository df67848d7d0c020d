// Facts the wizard needs from the operating system. One source file per OS implements this header:
// platform_posix.cpp (plus drives_posix.cpp and proxy_posix.cpp) for Linux; a Windows build adds
// the *_win32.cpp counterparts. Formatting and parsing rules stay outside, in the shared code.
// Reading files (map files, folders, the welcome text, the mount table's watch) is files.h's.
#ifndef ULVENOR_PLATFORM_PLATFORM_H_
#define ULVENOR_PLATFORM_PLATFORM_H_

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- Temp folder ------------------------------------------------------------------------------

// The user's temp folder, ending with a separator. Linux: $TMPDIR when set and absolute, else /tmp.
std::string TempDir();

// ---- Files for exclusive use (run log, downloaded catalogue) ----------------------------------

// A file created (or truncated) for writing by this process alone. Linux: open(2) with O_NOFOLLOW,
// refused when an existing file is not the user's or has more than one link (a planted hard link),
// plus a non-blocking flock so that a second running copy of the program cannot clobber the first
// copy's file.
class ExclusiveFile {
 public:
  ExclusiveFile() = default;
  ~ExclusiveFile();
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;

  // Creates or truncates `path`. On failure returns false and sets *error to a message that names
  // the file and the system's reason.
  bool Create(const std::filesystem::path& path, std::string* error);
  // Writes all of `size` bytes; false on any failure (nothing is retried).
  bool Write(const void* data, std::size_t size);
  void Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// ---- Locale ------------------------------------------------------------------------------------

// Captures the locale facts (codeset, time format) once. Call after setlocale(LC_ALL, "") and
// before any toolkit changes LC_CTYPE. Later calls of the functions below use what was captured;
// without this call they capture on first use.
void CaptureLocale();

// The legacy codeset of the user's locale ("CP1251", "UTF-8", "ANSI_X3.4-1968"...).
std::string LocaleCodeset();

// Converts UTF-8 text to `codeset`, transliterating where possible and writing '?' for what the
// codeset lacks. Invalid UTF-8 input bytes also become '?', except the escapes NativeToUtf8 makes,
// which become their own byte again.
std::string FromUtf8(const std::string& utf8, const std::string& codeset);
// Converts text in `codeset` to UTF-8; each undecodable code unit (a byte; two bytes in UTF-16)
// becomes U+FFFD and the conversion goes on with the next unit.
std::string ToUtf8(const std::string& bytes, const std::string& codeset);

// Converts text that the system gave in `codeset` (a path, a system message) to UTF-8 so that
// FromUtf8 with the same codeset gives back the very same bytes: a byte that the codeset cannot
// decode is carried as the escape U+DC80 + byte (three bytes, not valid UTF-8, so it can never be
// mistaken for a character of the program's own texts).
std::string NativeToUtf8(const std::string& bytes, const std::string& codeset);

// A path as UTF-8 text for messages and the run log. On Linux a path's bytes are in the locale's
// codeset: the log gets them back unchanged, whatever they are.
std::string PathText(const std::filesystem::path& path);

// The system's message for an errno value, as UTF-8 (strerror speaks the locale's codeset).
std::string SystemErrorText(int error_number);

// One piece of a time format: a literal text or a field.
struct TimeField {
  enum Kind {
    kText,         // `text`, as it is
    kHours,        // by the hour rules of the settings
    kMinutes,      // two digits
    kSeconds,      // two digits
    kMarker,       // the AM or PM text (12-hour clock only)
    kMarkerLower,  // the same in small letters
    kZoneName,     // the time zone's abbreviation
    kZoneOffset,   // +hhmm or -hhmm from UTC
  };
  Kind kind = kText;
  std::string text = {};  // UTF-8
};

// The user's long time format, as the shared formatter (core/timeformat.h) takes it.
struct TimeFormatSettings {
  bool leading_zero_hours = false;  // "09" rather than "9"
  bool twelve_hour = false;
  std::string separator = ":";
  std::string am_text;        // UTF-8
  std::string pm_text;        // UTF-8
  bool marker_first = false;  // AM/PM text before the time
  // The locale's own arrangement, every literal kept ("%H時%M分%S秒"); when empty the time is hours,
  // separator, minutes, separator, seconds, with the marker before or after it.
  std::vector<TimeField> layout = {};
};
// Captured once (see CaptureLocale).
TimeFormatSettings LongTimeFormat();
// Read from the process locale now. The texts of LC_TIME are in LC_TIME's own codeset, which need
// not be LC_CTYPE's; they are converted from it.
TimeFormatSettings CurrentLongTimeFormat();

// Local time of day.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  char zone[16] = {};   // the time zone's abbreviation ("MSK"), printable ASCII, zero-terminated
  long utc_offset = 0;  // seconds east of UTC
};
TimeOfDay LocalTimeOfDay();

// ---- Program location --------------------------------------------------------------------------

// The folder of the running executable (not the current directory).
std::filesystem::path ExecutableDir();

// ---- Removable drives --------------------------------------------------------------------------

struct RemovableVolume {
  std::filesystem::path root;  // Linux: the mount point, or an MTP storage's folder
  std::string label;           // UTF-8; empty when the volume has none
};

// The label the file system mounted at `mount_point` states of itself (Linux: FS_IOC_GETFSLABEL),
// as its raw bytes; empty when it has none, does not tell, or is not the block device
// major:minor (a folder that is no mount of that device tells nothing).
std::string FileSystemLabel(const std::filesystem::path& mount_point, unsigned major, unsigned minor);

// The user's language, as the locale's messages category names it ("ru"); empty for C/POSIX.
std::string UserLanguage();

// Where the Linux lister reads its facts; tests point these at fixture trees.
struct DriveSources {
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  std::filesystem::path sysfs = "/sys";
  // udev's database, b<major>:<minor> per device. Empty: the one of the tree that holds by_label
  // (<root>/run/udev/data beside <root>/dev/disk/by-label), so that a fixture tree never meets
  // the machine's own records.
  std::filesystem::path udev_data;
  std::filesystem::path by_label = "/dev/disk/by-label";
  std::function<std::string(const std::filesystem::path& mount_point, unsigned major, unsigned minor)>
      file_system_label = FileSystemLabel;
  std::string language;  // chooses the code page of labels that are not UTF-8; empty: UserLanguage()
  // How long one drive may take to answer its probe (a folder listing of gvfs, the readability and
  // label of a mount point); one that takes longer is left out of the listing.
  std::chrono::milliseconds probe_deadline{3000};
};

// Mounted, readable file systems on removable media, and the storages of MTP devices that gvfs
// mounts, in display order (by root). A drive that does not answer its probe in time is left out
// and, when `unanswered` is given, named there (its mount point or folder).
std::vector<RemovableVolume> ListRemovableVolumes(const DriveSources& sources = {},
                                                  std::vector<std::filesystem::path>* unanswered = nullptr);

// ---- System proxy ------------------------------------------------------------------------------

struct SystemProxy {
  bool found = false;  // a proxy is configured
  std::string text;    // "host:port" or "proto=host:port;..." as the common parser takes it
};
// Linux: http_proxy, else HTTP_PROXY, normalised from URL form to host:port.
SystemProxy QuerySystemProxy();

// ---- Requests to stop a console program ---------------------------------------------------------

// Watches, while it lives, for the requests to stop that a console program gets (Linux: SIGINT from
// Ctrl+C, SIGTERM, SIGHUP when the terminal goes away). The first calls `on_stop` on a thread of the watcher's own with
// the exit code the program should end with (128 + the signal's number: 130, 143, 129) and the request's name
// ("SIGINT"); `on_stop` must return quickly. A second request ends the process at once with its own
// exit code, whatever the program is doing. Create it before any other thread starts: the signals
// are blocked in the creating thread and so in every thread started after it.
class StopRequests {
 public:
  using Handler = std::function<void(int exit_code, const std::string& name)>;
  explicit StopRequests(Handler on_stop);
  // Later requests are no longer reported; a second one still ends the process.
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---- Standard output and error ----------------------------------------------------------------

enum class StdStream { kOut = 1, kErr = 2 };

// Writes all of `bytes` to the process's standard output or error, retrying interrupted and short
// writes. On failure returns false and sets *error to the system's reason ("No space left on
// device", "Broken pipe").
bool WriteStdStream(StdStream stream, std::string_view bytes, std::string* error);

// A reader that went away (a pipe closed by `head`) makes a write fail with EPIPE instead of ending
// the process, so that the caller can still close its files and say what happened.
void IgnoreBrokenPipe();

}  // namespace platform

#endif  // ULVENOR_PLATFORM_PLATFORM_H_
