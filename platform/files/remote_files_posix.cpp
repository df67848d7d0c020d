// FileSource::Abandonable on Linux: the calls go to the file helper (files_server_posix.cpp) over a
// socket pair. The program only ever waits on that socket (poll, with the call's deadline and the
// stop check), never on the drive, so a FUSE daemon that never answers holds the helper alone. A
// helper given up on is killed and reaped the moment it ends (helper_reaper_posix.cpp); one that
// stays stuck in the drive quarantines that drive (its mount, as the mount table names it): no
// other helper is sent to it while the stuck one lives, so that a drive costs at most one stuck
// helper per mount and the other drives keep theirs. A helper holds nothing of the program's: its
// descriptors are the socket and /dev/null (a sanitizer build's helper writes its reports to our
// standard error). An idle helper ends by itself when its socket closes and is given a moment to;
// one that dies or answers as no helper would is logged as such, so that its failure is not taken
// for the drive's.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/drives/drive_facts.h"
#include "platform/drives/drives.h"
#include "platform/files/file_wire.h"
#include "platform/files/files.h"
#include "platform/files/helper_reaper.h"
#include "platform/files/program_dir.h"
#include "platform/process/detached_spawn_posix.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using wire::Op;

// How long a killed helper is given to end before it counts as stuck in the drive: one that waits
// on anything but a drive that never answers ends at once.
constexpr std::chrono::milliseconds kKillGrace{200};
// The mount table, read only while a helper is stuck somewhere (to tell its drive's calls).
constexpr size_t kMaxMountTableBytes = 1 << 20;
// How often a waiting call asks the stop check.
constexpr std::chrono::milliseconds kStopPoll{50};
// How long a helper whose socket closed is given to end before it is killed: an idle one ends at
// once, a sanitizer build's after its leak check.
#ifdef ULVENOR_SANITIZER_BUILD
constexpr std::chrono::milliseconds kEndGrace{2000};
#else
constexpr std::chrono::milliseconds kEndGrace{250};
#endif

// Why a call lost its helper, beside the errno values of a deadline, a stop or a failed poll.
constexpr int kHelperGone = -1;       // its socket closed: it ended, or is ending
constexpr int kHelperMalformed = -2;  // it answered as no helper would

#ifdef ULVENOR_SANITIZER_BUILD
// A sanitizer build's helper ends with this status after a sanitizer's report (on our standard
// error): the program then fails too, so that the report fails the test that caused it.
constexpr int kSanitizerReportStatus = 86;

// The helper's environment: the sanitizers' settings and where their symbolizer is found.
std::vector<std::string> HelperEnvironment() {
  std::vector<std::string> env;
  for (const char* name : {"PATH", "ASAN_SYMBOLIZER_PATH", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  // Later settings win: a report ends the helper with the status, not with an abort.
  const std::string report = ":abort_on_error=0:exitcode=" + std::to_string(kSanitizerReportStatus);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    env.push_back(std::string(name) + "=" + (value != nullptr ? value : "") + report);
  }
  return env;
}
#else
// The release build's helper needs nothing of ours.
std::vector<std::string> HelperEnvironment() { return {}; }
#endif

// Answers a helper's end (a wait status): a sanitizer build fails on a helper's report.
void CheckEnd(int status) {
#ifdef ULVENOR_SANITIZER_BUILD
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSanitizerReportStatus) {
    static const char kNote[] = "ulvenor: the file helper's sanitizer report is above\n";
    (void)!::write(2, kNote, sizeof kNote - 1);
    std::abort();
  }
#else
  (void)status;
#endif
}

// How a helper ended, as the run log says it.
std::string EndLine(int status) {
  if (WIFSIGNALED(status)) return "The file helper ended with signal " + std::to_string(WTERMSIG(status));
  return "The file helper ended with status " + std::to_string(WEXITSTATUS(status));
}

// The drive (mount) that holds `path`, as a key: the id and point of the last mount on the longest
// mount point that is `path` or a folder above it. Empty when the mount table cannot be read. The
// kernel's table, never the drive, is read: this never waits on a drive.
std::string DriveOf(const std::filesystem::path& path) {
  std::string table;
  int error_number = 0;
  if (!ReadSmallFile(FileSource::System(), "/proc/self/mountinfo", kMaxMountTableBytes, &table, &error_number)) {
    return {};
  }
  const std::string target = path.lexically_normal().native();
  auto under = [&](const std::string& point) {
    return point == "/" || target == point ||
           (target.size() > point.size() && target.compare(0, point.size(), point) == 0 && target[point.size()] == '/');
  };
  std::string key;
  size_t best = 0;
  for (size_t start = 0; start < table.size();) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string_view line(table.data() + start, end - start);
    start = end + 1;
    MountEntry mount;
    if (!ParseMountinfoLine(line, &mount) || !under(mount.mount_point)) continue;
    // A later mount on the same point hides the earlier ones.
    if (key.empty() || mount.mount_point.size() >= best) {
      best = mount.mount_point.size();
      key = mount.id + " " + mount.mount_point;
    }
  }
  return key;
}

enum class Ending { kEnded, kRunning, kNotOurs };

// Waits until the helper `pid` has ended, until `deadline` at most and while `stopped` does not
// say so, and reaps it: kEnded with *status set.
Ending AwaitEnd(pid_t pid, Clock::time_point deadline, const std::function<bool()>& stopped, int* status) {
  // Readable once the process has ended (glibc wraps the call only from 2.36 on; a kernel before
  // 5.3 has none: then a look every few milliseconds).
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const std::chrono::milliseconds slice = process >= 0 ? kStopPoll : std::chrono::milliseconds(5);
  Ending ending = Ending::kRunning;
  for (;;) {
    const pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) {
      ending = Ending::kEnded;
      break;
    }
    if (r < 0) {
      ending = Ending::kNotOurs;
      break;
    }
    if (stopped && stopped()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p = {process, POLLIN, 0};
    ::poll(&p, process >= 0 ? 1 : 0, static_cast<int>(std::min(left, slice).count()) + 1);
  }
  if (process >= 0) ::close(process);
  return ending;
}

// Kills a helper and leaves it to the reaper; `drive` is the drive it may be stuck in (empty: it
// is not held by a drive). True when it is stuck there.
bool Abandon(pid_t pid, int fd, const std::string& drive) {
  if (fd >= 0) ::close(fd);
  if (pid <= 0) return false;
  return KillHelper(pid, drive, kKillGrace, CheckEnd);
}

// One helper at a time, and the calls that take turns on it.
class Link {
 public:
  explicit Link(AbandonableOptions options) : options_(std::move(options)) {
    if (options_.helper.empty()) options_.helper = FilesHelperPath();
  }
  ~Link() {
    if (fd_ >= 0) Close();
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Sends `request` and takes its answer of at most `max_answer` bytes into *answer. A request
  // about an open file names the helper it was opened by in *helper (0: any, and set to the
  // helper's on return). False, with *error_number set, on any failure.
  // `about` is the path the request is about (for a file, the path it was opened by).
  bool Call(const std::string& request, size_t max_answer, std::string* answer, uint64_t* helper, int* error_number,
            const std::filesystem::path& about) {
    const Clock::time_point deadline = Clock::now() + options_.deadline;
    std::unique_lock<std::timed_mutex> lock(mu_, std::defer_lock);
    while (!lock.try_lock_for(kStopPoll)) {
      if (Stopped()) return Fail(ECANCELED, error_number);
      if (Clock::now() >= deadline) return Fail(ETIMEDOUT, error_number);
    }
    if (*helper != 0 && *helper != generation_) return Fail(EIO, error_number);  // its helper was given up
    if (Stopped()) {
      // A stop gives the helper up whether or not it would have answered in time.
      if (fd_ >= 0) GiveUp({});
      return Fail(ECANCELED, error_number);
    }
    // A drive that holds a helper stuck in it did not answer: it is not sent another.
    if (StuckHelperCount() > 0) {
      const std::string drive = DriveOf(about);
      if (HelperStuckIn(drive)) {
        if (quarantined_.insert(drive).second) {
          Log("The drive at " + drive.substr(drive.find(' ') + 1) +
              " holds a file helper that never ended; it is not asked again until it answers or is mounted again");
        }
        return Fail(ETIMEDOUT, error_number);
      }
    }
    if (fd_ < 0 && !Start(error_number)) return false;
    *helper = generation_;
    int r = Put(request, deadline);
    if (r == 0 && max_answer > 0) r = Take(max_answer, deadline, answer);
    if (r != 0) {
      Lose(r, r == ETIMEDOUT ? DriveOf(about) : std::string());
      return Fail(r < 0 ? EIO : r, error_number);
    }
    return true;
  }

  // A request that gets no answer (a close): sent only to the helper that is still the one meant.
  void Tell(const std::string& request, uint64_t helper) {
    std::unique_lock<std::timed_mutex> lock(mu_, std::try_to_lock);
    // A helper busy with another call gets the close later or never: a helper ends with its files.
    if (!lock.owns_lock() || fd_ < 0 || helper != generation_) return;
    if (const int r = Put(request, Clock::now() + options_.deadline); r != 0) Lose(r, {});
  }

  // The answer's body was not what the request allows: the helper is not trusted further.
  void Distrust(uint64_t helper) {
    std::lock_guard<std::timed_mutex> lock(mu_);
    if (helper == generation_ && fd_ >= 0) Lose(kHelperMalformed, {});
  }

 private:
  static bool Fail(int error, int* error_number) {
    *error_number = error;
    return false;
  }

  bool Stopped() const { return options_.stopped && options_.stopped(); }

  void Log(const std::string& line) const {
    if (options_.log) options_.log(line);
  }

  // Gives the helper up; `drive` is the one it may be stuck in.
  void GiveUp(const std::string& drive) {
    if (Abandon(pid_, fd_, drive) && !drive.empty()) {
      Log("The file helper is stuck in the drive at " + drive.substr(drive.find(' ') + 1) +
          ", which does not answer; it is left to end when the drive answers or goes");
    }
    pid_ = -1;
    fd_ = -1;
  }

  // The helper is done with for `why` (an errno value, or kHelperGone or kHelperMalformed): a
  // helper that failed is logged, so that the drive is not blamed alone. `drive`: the drive whose
  // call ran out of time.
  void Lose(int why, const std::string& drive) {
    if (why == kHelperMalformed) {
      Log("The file helper sent a malformed answer");
    } else if (why == kHelperGone) {
      ::close(fd_);
      fd_ = -1;
      const pid_t pid = std::exchange(pid_, -1);
      int status = 0;
      switch (AwaitEnd(pid, Clock::now() + kEndGrace, options_.stopped, &status)) {
        case Ending::kEnded:
          Log(EndLine(status));
          CheckEnd(status);
          break;
        case Ending::kRunning:
          if (!Stopped()) Log("The file helper closed its socket without ending; killed");
          Abandon(pid, -1, {});
          break;
        case Ending::kNotOurs:
          break;
      }
      return;
    }
    GiveUp(drive);
  }

  // The source ends: its helper answered every call, so it ends by itself once its socket closes
  // (a sanitizer build's checks for leaks first). One that does not within the grace (a close
  // that waits on the drive) is killed, as is any at a stop.
  void Close() {
    ::close(fd_);
    fd_ = -1;
    const pid_t pid = std::exchange(pid_, -1);
    int status = 0;
    switch (Stopped() ? Ending::kRunning : AwaitEnd(pid, Clock::now() + kEndGrace, options_.stopped, &status)) {
      case Ending::kEnded:
        if (status != 0) Log(EndLine(status));
        CheckEnd(status);
        break;
      case Ending::kRunning:
        if (!Stopped()) Log("The file helper did not end when its socket closed; killed");
        Abandon(pid, -1, {});
        break;
      case Ending::kNotOurs:
        break;
    }
  }

  bool Start(int* error_number) {
    // Past the bound the program says so, and goes on: each drive costs at most one.
    if (const int stuck = StuckHelperCount(); stuck >= kManyStuckHelpers && !told_many_) {
      told_many_ = true;
      Log(std::to_string(stuck) + " file helpers are stuck in drives that do not answer");
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Fail(errno, error_number);
    // Descriptor 0 is the socket; nothing else of ours is passed.
    const std::string program = options_.helper.string();
    char* const argv[] = {const_cast<char*>("ulvenor-files"), nullptr};
    std::vector<std::string> environment = HelperEnvironment();
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
#ifdef ULVENOR_SANITIZER_BUILD
    constexpr bool kKeepError = true;
#else
    constexpr bool kKeepError = false;
#endif
    const int r = SpawnDetached(program.c_str(), argv, envp.data(), pair[1], kKeepError, false, &pid);
    ::close(pair[1]);
    if (r != 0) {
      ::close(pair[0]);
      return Fail(r, error_number);
    }
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    pid_ = pid;
    fd_ = pair[0];
    ++generation_;
    return true;
  }

  // Waits until the socket is ready for `events`: 0, or the reason to give up.
  int Wait(short events, Clock::time_point deadline) {
    for (;;) {
      if (Stopped()) return ECANCELED;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return ETIMEDOUT;
      pollfd p = {fd_, events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min(left, kStopPoll).count()) + 1);
      if (r < 0 && errno != EINTR) return EIO;
      if (r > 0) return (p.revents & events) != 0 ? 0 : (p.revents & POLLNVAL) != 0 ? EIO : kHelperGone;
    }
  }

  int Put(const std::string& bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (put > 0) {
        done += static_cast<size_t>(put);
      } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (const int r = Wait(POLLOUT, deadline); r != 0) return r;
      } else if (put < 0 && errno != EPIPE && errno != ECONNRESET) {
        return EIO;
      } else {
        return kHelperGone;
      }
    }
    return 0;
  }

  int Receive(char* dst, size_t n, Clock::time_point deadline) {
    while (n > 0) {
      const ssize_t got = ::recv(fd_, dst, n, 0);
      if (got > 0) {
        dst += got;
        n -= static_cast<size_t>(got);
      } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (const int r = Wait(POLLIN, deadline); r != 0) return r;
      } else if (got < 0 && errno != ECONNRESET) {
        return EIO;
      } else {
        return kHelperGone;
      }
    }
    return 0;
  }

  int Take(size_t max_answer, Clock::time_point deadline, std::string* answer) {
    unsigned char header[4];
    if (const int r = Receive(reinterpret_cast<char*>(header), sizeof header, deadline); r != 0) return r;
    const uint32_t length = wire::Length(header);
    if (length > max_answer) return kHelperMalformed;
    answer->resize(length);
    return Receive(answer->data(), length, deadline);
  }

  AbandonableOptions options_;
  std::timed_mutex mu_;
  pid_t pid_ = -1;
  int fd_ = -1;
  uint64_t generation_ = 0;
  std::set<std::string> quarantined_;  // the drives whose quarantine was logged
  bool told_many_ = false;
};

class RemoteFile : public ReadableFile {
 public:
  RemoteFile(std::shared_ptr<Link> link, uint64_t helper, uint32_t handle, std::filesystem::path path)
      : link_(std::move(link)), helper_(helper), handle_(handle), path_(std::move(path)) {}
  ~RemoteFile() override {
    link_->Tell(wire::Writer().U8(static_cast<uint8_t>(Op::kClose)).U32(handle_).Finish(), helper_);
  }
  RemoteFile(const RemoteFile&) = delete;
  RemoteFile& operator=(const RemoteFile&) = delete;

  bool Stat(FileFacts* facts, int* error_number) override {
    std::string answer;
    uint64_t helper = helper_;
    if (!link_->Call(wire::Writer().U8(static_cast<uint8_t>(Op::kStat)).U32(handle_).Finish(), wire::kMaxSmallAnswer,
                     &answer, &helper, error_number, path_)) {
      return false;
    }
    wire::StatAnswer got;
    if (!wire::DecodeStatAnswer(answer, &got)) return Distrusted(helper, error_number);
    if (got.error != 0) {
      *error_number = got.error;
      return false;
    }
    facts->regular = got.regular;
    facts->folder = got.folder;
    facts->size = got.size;
    return true;
  }

  int64_t ReadAt(uint64_t offset, void* dst, size_t n, int* error_number) override {
    const auto asked = static_cast<uint32_t>(std::min<size_t>(n, wire::kMaxRead));
    std::string answer;
    uint64_t helper = helper_;
    if (!link_->Call(wire::Writer().U8(static_cast<uint8_t>(Op::kRead)).U32(handle_).U64(offset).U32(asked).Finish(),
                     wire::MaxReadAnswer(asked), &answer, &helper, error_number, path_)) {
      return -1;
    }
    wire::ReadAnswer got;
    if (!wire::DecodeReadAnswer(answer, asked, &got)) {
      Distrusted(helper, error_number);
      return -1;
    }
    if (got.error != 0) {
      *error_number = got.error;
      return -1;
    }
    if (!got.bytes.empty()) std::memcpy(dst, got.bytes.data(), got.bytes.size());
    return static_cast<int64_t>(got.bytes.size());
  }

 private:
  // Always false: the answer could not be taken.
  bool Distrusted(uint64_t helper, int* error_number) {
    link_->Distrust(helper);
    *error_number = EIO;
    return false;
  }

  std::shared_ptr<Link> link_;
  const uint64_t helper_;
  const uint32_t handle_;
  const std::filesystem::path path_;
};

class RemoteFileSource : public FileSource {
 public:
  explicit RemoteFileSource(AbandonableOptions options) : link_(std::make_shared<Link>(std::move(options))) {}

  std::unique_ptr<ReadableFile> Open(const std::filesystem::path& path, int* error_number) override {
    if (path.native().size() > wire::kMaxPath) {
      *error_number = ENAMETOOLONG;
      return nullptr;
    }
    std::string answer;
    uint64_t helper = 0;
    if (!link_->Call(wire::Writer().U8(static_cast<uint8_t>(Op::kOpen)).Bytes(path.native()).Finish(),
                     wire::kMaxSmallAnswer, &answer, &helper, error_number, path)) {
      return nullptr;
    }
    wire::OpenAnswer got;
    if (!wire::DecodeOpenAnswer(answer, &got)) {
      link_->Distrust(helper);
      *error_number = EIO;
      return nullptr;
    }
    if (got.error != 0) {
      *error_number = got.error;
      return nullptr;
    }
    return std::make_unique<RemoteFile>(link_, helper, got.handle, path);
  }

  bool EntryExists(const std::filesystem::path& path, int* error_number) override {
    if (path.native().size() > wire::kMaxPath) {
      *error_number = ENAMETOOLONG;
      return false;
    }
    std::string answer;
    uint64_t helper = 0;
    if (!link_->Call(wire::Writer().U8(static_cast<uint8_t>(Op::kExists)).Bytes(path.native()).Finish(),
                     wire::kMaxSmallAnswer, &answer, &helper, error_number, path)) {
      return false;
    }
    wire::ExistsAnswer got;
    if (!wire::DecodeExistsAnswer(answer, &got)) {
      link_->Distrust(helper);
      *error_number = EIO;
      return false;
    }
    *error_number = got.error;
    return got.exists;
  }

  bool ListFolder(const std::filesystem::path& folder, std::vector<std::string>* names,
                  FolderListing* listing) override {
    *listing = {};
    if (folder.native().size() > wire::kMaxPath) {
      listing->error = ENAMETOOLONG;
      return false;
    }
    std::string answer;
    uint64_t helper = 0;
    if (!link_->Call(wire::Writer().U8(static_cast<uint8_t>(Op::kList)).Bytes(folder.native()).Finish(),
                     wire::kMaxListAnswer, &answer, &helper, &listing->error, folder)) {
      return false;
    }
    wire::ListAnswer got;
    if (!wire::DecodeListAnswer(answer, &got)) {
      link_->Distrust(helper);
      listing->error = EIO;
      return false;
    }
    listing->error = got.error;
    if (got.error != 0) return false;
    listing->cut = got.cut;
    for (std::string& name : got.names) names->push_back(std::move(name));
    return true;
  }

  bool FileSystemLabel(const std::filesystem::path& mount_point, unsigned major, unsigned minor, std::string* label,
                       int* error_number) override {
    label->clear();
    if (mount_point.native().size() > wire::kMaxPath) return true;  // no such mount point: it tells nothing
    std::string answer;
    uint64_t helper = 0;
    if (!link_->Call(wire::Writer()
                         .U8(static_cast<uint8_t>(Op::kLabel))
                         .Bytes(mount_point.native())
                         .U32(major)
                         .U32(minor)
                         .Finish(),
                     wire::kMaxLabelAnswer, &answer, &helper, error_number, mount_point)) {
      return false;
    }
    std::string_view got;
    if (!wire::DecodeLabelAnswer(answer, &got)) {
      link_->Distrust(helper);
      *error_number = EIO;
      return false;
    }
    label->assign(got);
    return true;
  }

 private:
  std::shared_ptr<Link> link_;
};

}  // namespace

std::unique_ptr<FileSource> FileSource::Abandonable(AbandonableOptions options) {
  return std::make_unique<RemoteFileSource>(std::move(options));
}

std::filesystem::path FilesHelperPath() {
  // Installed: <prefix>/bin beside <prefix>/lib/ulvenor. The build tree keeps the programs at its
  // top, with lib/ulvenor below them.
  const std::filesystem::path dir = ExecutableDir();
  const std::filesystem::path installed = (dir / ".." / "lib" / "ulvenor" / "ulvenor-files").lexically_normal();
  const std::filesystem::path built = dir / "lib" / "ulvenor" / "ulvenor-files";
  std::error_code ec;
  return !std::filesystem::exists(installed, ec) && std::filesystem::exists(built, ec) ? built : installed;
}

int AbandonedHelperCount() { return StuckHelperCount(); }

}  // namespace platform
