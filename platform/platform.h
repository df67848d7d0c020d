// Facts the wizard needs from the operating system, each job in a small header of its own that this
// one gathers (temp folder, exclusive files, codeset, time text, program folder), plus the drives,
// the proxy, stop requests and the standard streams. Each job has one source file per OS
// (*_posix.cpp for Linux); a Windows build adds the *_win32.cpp counterparts. Formatting and
// parsing rules stay outside, in the shared code.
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

#include "platform/codeset.h"
#include "platform/exclusive_file.h"
#include "platform/files.h"
#include "platform/program_dir.h"
#include "platform/tempdir.h"
#include "platform/time_text.h"

namespace platform {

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
  // The label a mounted file system states of itself, asked where udev has none; empty: none is
  // asked. With probe_files, the label is asked of that door instead (FileSource::FileSystemLabel).
  std::function<std::string(const std::filesystem::path& mount_point, unsigned major, unsigned minor)>
      file_system_label = FileSystemLabel;
  std::string language;  // chooses the code page of labels that are not UTF-8; empty: UserLanguage()
  // false: the mount table's block devices are left out (the disk service gives them), only the
  // MTP storages are listed.
  bool block_devices = true;
  // Where the mount table, the sysfs attributes, the label links and the gvfs folders are read;
  // null: the machine's own file system (FileSource::System()).
  FileSource* files = nullptr;
  // How long one drive may take to answer its probe (a folder listing of gvfs, the readability and
  // label of a mount point); one that takes longer is left out of the listing.
  std::chrono::milliseconds probe_deadline{3000};
  // Where the drives themselves are probed (their roots, labels and gvfs folders): a file source whose calls
  // run outside the program (FileSource::Abandonable, its deadline the probe's), so that no thread of
  // the program waits on a drive. Null: the probes run on threads of their own under the deadline.
  FileSource* probe_files = nullptr;
};

// Mounted, readable file systems on removable media, and the storages of MTP devices that gvfs
// mounts, in display order (by root). A drive that does not answer its probe in time is left out
// and, when `unanswered` is given, named there (its mount point or folder).
std::vector<RemovableVolume> ListRemovableVolumes(const DriveSources& sources = {},
                                                  std::vector<std::filesystem::path>* unanswered = nullptr);

// The desktop's disk service (Linux: udisks on the system bus), followed while this lives: one
// reading of its disks at the start, then its own notices of disks plugged, unplugged, mounted and
// unmounted, and of the service ending (its disks are dropped) and starting again (they are read
// again). Not running where the bus or the service is absent (servers, containers).
class DiskService {
 public:
  enum class Start {
    kNow,    // the constructor connects (bounded: a few seconds, the handshake included)
    kLater,  // no bus call until Connect (or the first listing), off the caller's thread
  };
  explicit DiskService(Start start = Start::kNow);
  ~DiskService();
  DiskService(const DiskService&) = delete;
  DiskService& operator=(const DiskService&) = delete;

  // Connects, when no connection was tried yet: the handshake, the subscriptions and the reading of
  // the disks within a few seconds in all; `stopped` (asked about every 50 ms) gives up at once. Any
  // thread but the window's; the other calls never wait for it. True when running.
  bool Connect(const std::function<bool()>& stopped = {}) const;
  bool running() const;
  // Readable when the service has told something; -1 when not running. Stays the same from the
  // connection on while running.
  int event_fd() const;
  // Takes in what the service has told, without waiting. True when its disks changed.
  bool ProcessEvents();
  // Its file systems on removable media, mounted (root: the first mount point, when its probe
  // answers in time that it is readable) or not (mounted false, mount_object set). A mount point
  // whose probe does not answer within sources.probe_deadline is left out and named in
  // *unanswered. Labels: the service's; udev's where the service gives none or could not decode it
  // (a label that is not UTF-8 is read as DecodeVolumeLabel does). Connects first when
  // Start::kLater and not yet connected.
  std::vector<RemovableVolume> Volumes(const DriveSources& sources = {},
                                       std::vector<std::filesystem::path>* unanswered = nullptr) const;
  // One line for standard error and the log when the service showed more drives and file systems
  // than are kept (some may be missing from the list); empty otherwise.
  std::string note() const;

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
// thread but the window's; its handshake bounded by a few seconds, the mount by 15 s); the
// desktop's rules and authorisation decide. Answers the mount point the service gives, or false
// and the service's reason.
bool MountVolume(const RemovableVolume& volume, std::filesystem::path* mount_point, std::string* error);
// The same, given up at once (error "stopped") when `stopped` answers true (asked every 50 ms).
bool MountVolumeUnlessStopped(const RemovableVolume& volume, std::filesystem::path* mount_point, std::string* error,
                              const std::function<bool()>& stopped);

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
// True while the desktop's proxy machinery still works on a lookup (or is being set up), for
// instance one given up on because a PAC file never came. Its libraries' clean-up at the program's
// exit would run beside it (and can abort): a program that ends then ends with EndProcessNow.
bool DesktopProxyLookupRunning();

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
  // Runs on the watcher's thread just before a second request ends the process (the run log's
  // complete lines written out); must return quickly. Empty: nothing.
  void SetLastWords(std::function<void()> last_words);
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

// Writes `bytes` (at most a few hundred: a last message) only when the stream takes them within
// `limit_ms`; a reader that never reads cannot hold the caller. False when it did not.
bool WriteStdStreamWithin(StdStream stream, std::string_view bytes, int limit_ms);

// Closes the standard output and error and ends the process with `exit_code` at once: no exit
// handler runs and no thread is waited for (one may wait on a device, the bus or the network).
[[noreturn]] void EndProcessNow(int exit_code);

// A reader that went away (a pipe closed by `head`) makes a write fail with EPIPE instead of ending
// the process, so that the caller can still close its files and say what happened.
void IgnoreBrokenPipe();

}  // namespace platform

#endif  // ULVENOR_PLATFORM_PLATFORM_H_
