// Reading files: every call into the OS that the map file reader, the any-case name lookup, the
// welcome text and the drive list's mount-table watch make. One small interface with one source
// per OS (files_posix.cpp for Linux; a Windows build adds files_win32.cpp); code above takes a
// FileSource where a test has to show what it does when the file system misbehaves.
#ifndef ULVENOR_PLATFORM_FILES_H_
#define ULVENOR_PLATFORM_FILES_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// What the file system states of an open file.
struct FileFacts {
  bool regular = false;  // a regular file: its stated size is where its data ends
  bool folder = false;
  int64_t size = 0;  // as stated, whatever the kind of file
};

// A file open for reading only. Errors are errno values (EIO, EISDIR...).
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The facts of what was opened, not of whatever the name means by now. False, with
  // *error_number set, when the file system does not tell them.
  virtual bool Stat(FileFacts* facts, int* error_number) = 0;
  // Reads up to `n` bytes at `offset`. Returns the count read, 0 at the end of the file, or -1
  // with *error_number set.
  virtual int64_t ReadAt(uint64_t offset, void* dst, size_t n, int* error_number) = 0;
};

// How a file source whose calls run in a helper process behaves (FileSource::Abandonable).
struct AbandonableOptions {
  // The helper program; empty: FilesHelperPath().
  std::filesystem::path helper = {};
  // How long one call (an open, a stat, one read, a folder listing, a label) may take.
  std::chrono::milliseconds deadline{5000};
  // Asked about every 50 ms while a call waits: true gives the call up at once.
  std::function<bool()> stopped = {};
  // Given a line (English) when a helper fails rather than the drive: it ended in a call ("The
  // file helper ended with signal 9"), answered as no helper would, or did not end when the source
  // ended. Such a call fails with EIO all the same.
  std::function<void(const std::string&)> log = {};
};

// What a folder's listing tells besides its names.
struct FolderListing {
  int error = 0;     // why the folder could not be read (an errno value); 0 when it was
  bool cut = false;  // it holds more names than a listing takes: those past the bound are left out
};

// A listing takes at most this many names, of at most this many bytes in all, in the file
// system's order; the names past them are left out and the listing says it was cut.
inline constexpr size_t kMaxListedNames = 65536;
inline constexpr size_t kMaxListedBytes = 8 << 20;

class FileSource {
 public:
  virtual ~FileSource() = default;
  // Opens `path` for reading. The open never waits (a FIFO that carries a file's name cannot hang
  // the caller) and never makes a terminal the controlling one. A folder opens too: callers that
  // want files tell it by Stat. Null, with *error_number set, when it cannot be opened.
  virtual std::unique_ptr<ReadableFile> Open(const std::filesystem::path& path, int* error_number) = 0;
  // True when the folder holds an entry of that name: a symbolic link counts even when what it
  // points to is gone. False, with *error_number set: ENOENT or ENOTDIR when there is no such
  // entry, anything else when the file system did not tell (EIO, ETIMEDOUT through a helper).
  virtual bool EntryExists(const std::filesystem::path& path, int* error_number) = 0;
  bool EntryExists(const std::filesystem::path& path) {
    int error_number = 0;
    return EntryExists(path, &error_number);
  }
  // The names of the folder's entries ("." and ".." left out), in the file system's order, at most
  // kMaxListedNames of them (listing->cut tells). False, with listing->error set, when the folder
  // cannot be read.
  virtual bool ListFolder(const std::filesystem::path& folder, std::vector<std::string>* names,
                          FolderListing* listing) = 0;
  bool ListFolder(const std::filesystem::path& folder, std::vector<std::string>* names) {
    FolderListing listing;
    return ListFolder(folder, names, &listing);
  }
  // The label the file system mounted at `mount_point` states of itself (Linux: FS_IOC_GETFSLABEL),
  // as its raw bytes, into *label: empty when it has none, does not tell, or is not the block device
  // major:minor (a folder that is no mount of that device tells nothing). False, with *error_number
  // set, only when the question itself could not be put (a helper's deadline or stop).
  virtual bool FileSystemLabel(const std::filesystem::path& mount_point, unsigned major, unsigned minor,
                               std::string* label, int* error_number) = 0;

  // The machine's own file system.
  static FileSource& System();

  // The machine's own file system, each call made by a helper process (ulvenor-files) spoken to
  // over a socket, so that a drive that never answers holds the helper, never the program: a call
  // that misses its deadline (ETIMEDOUT) or is stopped (ECANCELED) kills the helper, gives it a
  // fifth of a second to end (a helper stuck in a drive does not), and fails; the helper is reaped
  // whenever it ends. The next call starts a fresh helper (unless the
  // helper given up is stuck in that call's drive: see AbandonedHelperCount). When the source
  // ends, its helper is given a moment (a quarter of a second) to end by itself, then killed. Files opened
  // through a helper that was given up fail with EIO. The answers are System()'s own: the helper
  // makes the very same calls. Where the helper cannot be started, calls fail with the reason.
  // Calls from several threads take turns.
  static std::unique_ptr<FileSource> Abandonable(AbandonableOptions options = {});
};

// Where the program's file helper is installed: <prefix>/lib/ulvenor/ulvenor-files beside the
// program's <prefix>/bin; in the build tree, lib/ulvenor/ulvenor-files below the programs.
std::filesystem::path FilesHelperPath();

// The helpers given up on that are stuck in a drive (a helper waiting on a FUSE daemon ends only
// when the daemon answers or the drive goes). A drive holding one is not sent another: its calls
// fail at once with ETIMEDOUT, as it did not answer, until that helper ends or the drive is mounted
// again; so each drive costs at most one, and the other drives keep being read.
int AbandonedHelperCount();

// Past this many stuck helpers in all, the program says so (in the log and on standard error); it
// still reads the drives that answer.
inline constexpr int kManyStuckHelpers = 16;

// Reads a whole regular file of at most `limit` bytes into *bytes. False, with *error_number set,
// when it cannot be opened or stated (that error), is a folder (EISDIR) or anything else but a
// regular file (EINVAL), is larger than `limit` or grows beyond it while being read (EFBIG), or a
// read fails (that error). Never reads more than `limit` + 1 bytes.
bool ReadSmallFile(FileSource& files, const std::filesystem::path& path, size_t limit, std::string* bytes,
                   int* error_number);

// Watches the table of mounted file systems. Linux: the kernel marks /proc/self/mountinfo with an
// exceptional condition (poll's POLLPRI) whenever a file system is mounted or unmounted, once per
// change; the descriptor is only polled, never read, so that a watch costs nothing while idle.
class MountTableWatch {
 public:
  explicit MountTableWatch(const std::filesystem::path& mount_table = "/proc/self/mountinfo");
  ~MountTableWatch();
  MountTableWatch(const MountTableWatch&) = delete;
  MountTableWatch& operator=(const MountTableWatch&) = delete;

  bool is_open() const { return descriptor_ >= 0; }
  // The descriptor an event loop polls for the exceptional condition (Qt: a QSocketNotifier of
  // type Exception); -1 when the table could not be opened.
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
};

}  // namespace platform

#endif  // ULVENOR_PLATFORM_FILES_H_
