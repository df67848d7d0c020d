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

// The user's temp folder, ending with a separator. Linux: $TMPDIR when set and absolute; else the
// user's own: $XDG_RUNTIME_DIR when set and a folder of the user's alone, else /tmp/ulvenor-<uid>
// (created mode 0700; when another user or a link holds that name, a fresh /tmp/ulvenor-<uid>-XXXXXX
// of the user's own instead).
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

// Captures the locale's codeset once. Call after setlocale(LC_ALL, "") and before any toolkit
// changes LC_CTYPE (LC_TIME is left alone). Later calls of LocaleCodeset use what was captured;
// without this call it captures on first use.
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

// Local time of day.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  char zone[16] = {};   // the time zone's abbreviation ("MSK"), printable ASCII, zero-terminated
  long utc_offset = 0;  // seconds east of UTC
};
TimeOfDay LocalTimeOfDay();

// `time` as the C library writes a time of day under the process's LC_TIME (strftime "%X", as
// `date +%X` does: "21:07:19", "09時07分19秒", "09:07:19 PM"), as UTF-8. LC_TIME's texts are in
// LC_TIME's own codeset, which need not be LC_CTYPE's; they are converted from it. A locale whose
// time text would not fit in 255 bytes gets "%H:%M:%S" instead.
std::string TimeText(const TimeOfDay& time);

// ---- Program location --------------------------------------------------------------------------

// The folder of the running executable (not the current directory).
std::filesystem::path ExecutableDir();

// ---- Removable drives --------------------------------------------------------------------------

struct RemovableVolume {
  std::filesystem::path root = {};  // Linux: the mount point, or an MTP storage's folder; empty when not mounted
  std::string label = {};           // UTF-8; empty when the volume has none
  // A file system of the desktop's disk service: its device node ("/dev/sdb1"), and, while it is
  // not mounted, what MountVolume takes to mount it.
  std::string device = {};
  bool mounted = true;
  std::string mount_object = {};
};

// The label the file system mounted at `mount_point` states of itself (Linux: FS_IOC_GETFSLABEL),
// as its raw bytes; empty when it has none, does not tell, or is not the block device
// major:minor (a folder that is no mount of that device tells nothing).
std::string FileSystemLabel(const std::filesystem::path& mount_point, unsigned major, unsigned minor);

// The user's language, as the locale's messages category names it ("ru"); empty for C/POSIX.
std::string UserLanguage();

// The label udev keeps for the block device major:minor (its ID_FS_LABEL_ENC, unescaped), as raw
// bytes; empty when it has none. Linux: libudev.
std::string UdevLabel(unsigned major, unsigned minor);

// Where the Linux lister reads its facts; tests point these at fixture trees.
struct DriveSources {
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  std::filesystem::path sysfs = "/sys";
  // udev's label of a device; empty: none is asked.
  std::function<std::string(unsigned major, unsigned minor)> udev_label = UdevLabel;
  std::filesystem::path by_label = "/dev/disk/by-label";
  std::function<std::string(const std::filesystem::path& mount_point, unsigned major, unsigned minor)>
      file_system_label = FileSystemLabel;
  std::string language;  // chooses the code page of labels that are not UTF-8; empty: UserLanguage()
  // false: the mount table's block devices are left out (the disk service gives them), only the
  // MTP storages are listed.
  bool block_devices = true;
  // How long one drive may take to answer its probe (a folder listing of gvfs, the readability and
  // label of a mount point); one that takes longer is left out of the listing.
  std::chrono::milliseconds probe_deadline{3000};
};

// Mounted, readable file systems on removable media, and the storages of MTP devices that gvfs
// mounts, in display order (by root). A drive that does not answer its probe in time is left out
// and, when `unanswered` is given, named there (its mount point or folder).
std::vector<RemovableVolume> ListRemovableVolumes(const DriveSources& sources = {},
                                                  std::vector<std::filesystem::path>* unanswered = nullptr);

// The desktop's disk service (Linux: udisks on the system bus), followed while this lives: one
// reading of its disks at the start, then its own notices of disks plugged, unplugged, mounted and
// unmounted. Not running where the bus or the service is absent (servers, containers).
class DiskService {
 public:
  DiskService();  // connects; each call bounded by a few seconds
  ~DiskService();
  DiskService(const DiskService&) = delete;
  DiskService& operator=(const DiskService&) = delete;

  bool running() const;
  // Readable when the service has told something; -1 when not running.
  int event_fd() const;
  // Takes in what the service has told, without waiting. True when its disks changed.
  bool ProcessEvents();
  // Its file systems on removable media, mounted (root: the first mount point, when readable) or
  // not (mounted false, mount_object set). Labels: the service's; udev's where the service gives
  // none or could not decode it (a label that is not UTF-8 is read as DecodeVolumeLabel does).
  std::vector<RemovableVolume> Volumes(const DriveSources& sources = {}) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The removable volumes of the desktop: the disk service's (mounted or not) and the MTP storages of
// the mount table where the service runs; else ListRemovableVolumes. In display order: by root, a
// volume not mounted by its device.
std::vector<RemovableVolume> ListDesktopVolumes(const DiskService* service, const DriveSources& sources = {},
                                                std::vector<std::filesystem::path>* unanswered = nullptr);

// Mounts a volume that is not mounted through the disk service, on a connection of its own (any
// thread); the desktop's rules and authorisation decide. Answers the mount point the service
// gives, or false and the service's reason.
bool MountVolume(const RemovableVolume& volume, std::filesystem::path* mount_point, std::string* error);

// ---- System proxy ------------------------------------------------------------------------------

// How the request for a URL goes out, handed to the HTTP client as it is.
struct SystemProxy {
  enum class Route {
    kDirect,       // no proxy
    kEnvironment,  // the environment names a proxy: the HTTP client reads it, and no_proxy, itself
    kProxy,        // through the HTTP proxy at host and port
  };
  Route route = Route::kDirect;
  std::string host;  // kProxy: a name or an address (an IPv6 address in brackets)
  int port = 0;      // kProxy: 1 to 65535; 80 when the settings name no port
  // What the lookup set aside and the log should say (a proxy that is no HTTP proxy, settings that
  // gave no answer in time); one line, no credentials. Empty when there is nothing to say.
  std::string note = {};
};

// Whether the environment names a proxy for an http:// URL: one of http_proxy, HTTP_PROXY, all_proxy,
// ALL_PROXY is not empty. libcurl then reads them as the curl program does (HTTP_PROXY not at all).
bool EnvironmentNamesProxy();

// The route for `url`. Linux: when the environment names a proxy, the environment's (kEnvironment:
// libcurl applies http_proxy and no_proxy as the curl program does). Else the desktop's own
// settings through libproxy (GNOME, KDE, PAC), their bypass list included: its first http://
// answer is the proxy, direct:// is none. A proxy of another kind (socks, https) counts as none and
// is noted. libproxy is started only here, once, and kept for the program's life. The desktop's
// settings may take a PAC file from the network: when they give no answer within `limit_ms`, or
// `stopped` answers true meanwhile, there is no proxy and the note says why.
SystemProxy QuerySystemProxy(const std::string& url, int limit_ms = 5000, const std::function<bool()>& stopped = {});

// A proxy address ("scheme://user:password@host:port/...", "host:port") as a log line may show it:
// scheme, host and port as libcurl's URL parser reads them ("http://" when it names no scheme),
// never a user name or password; "(a proxy address that is no URL)" when the parser refuses it.
std::string ProxyForLog(std::string_view address);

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
