// FileSource::Abandonable on Linux: the calls go to a helper process (files_helper_posix.cpp) over
// a socket pair. The program only ever waits on that socket (poll, with the call's deadline and the
// stop check), never on the drive, so a FUSE daemon that never answers holds the helper alone. A
// helper given up on is killed and left to end when the kernel lets it; it is reaped later without
// waiting, and holds nothing of the program's: its descriptors are the socket and /dev/null.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/detached_spawn_posix.h"
#include "platform/file_wire.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using wire::Op;

constexpr int kMaxAbandoned = 8;
// How often a waiting call asks the stop check.
constexpr std::chrono::milliseconds kStopPoll{50};

// Helpers given up on, of every source: reaped by whichever source next starts a call.
std::mutex g_abandoned_mu;
std::vector<pid_t> g_abandoned;

void ReapAbandoned() {
  std::lock_guard<std::mutex> lock(g_abandoned_mu);
  std::erase_if(g_abandoned, [](pid_t pid) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// Kills a helper and leaves it to end; never waits for it.
void Abandon(pid_t pid, int fd) {
  if (fd >= 0) ::close(fd);
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  std::lock_guard<std::mutex> lock(g_abandoned_mu);
  g_abandoned.push_back(pid);
}

// One helper at a time, and the calls that take turns on it.
class Link {
 public:
  explicit Link(AbandonableOptions options) : options_(std::move(options)) {
    if (options_.helper.empty()) options_.helper = FilesHelperPath();
  }
  ~Link() {
    // An idle helper ends when its socket closes; a blocked one is killed as well.
    Abandon(pid_, fd_);
    ReapAbandoned();
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Sends `request` and takes its answer of at most `max_answer` bytes into *answer. A request
  // about an open file names the helper it was opened by in *helper (0: any, and set to the
  // helper's on return). False, with *error_number set, on any failure.
  bool Call(const std::string& request, size_t max_answer, std::string* answer, uint64_t* helper, int* error_number) {
    const Clock::time_point deadline = Clock::now() + options_.deadline;
    std::unique_lock<std::timed_mutex> lock(mu_, std::defer_lock);
    while (!lock.try_lock_for(kStopPoll)) {
      if (Stopped()) return Fail(ECANCELED, error_number);
      if (Clock::now() >= deadline) return Fail(ETIMEDOUT, error_number);
    }
    if (*helper != 0 && *helper != generation_) return Fail(EIO, error_number);  // its helper was given up
    if (Stopped()) {
      // A stop gives the helper up whether or not it would have answered in time.
      if (fd_ >= 0) GiveUp();
      return Fail(ECANCELED, error_number);
    }
    if (fd_ < 0 && !Start(error_number)) return false;
    *helper = generation_;
    int r = Put(request, deadline);
    if (r == 0 && max_answer > 0) r = Take(max_answer, deadline, answer);
    if (r != 0) {
      GiveUp();
      return Fail(r, error_number);
    }
    return true;
  }

  // A request that gets no answer (a close): sent only to the helper that is still the one meant.
  void Tell(const std::string& request, uint64_t helper) {
    std::unique_lock<std::timed_mutex> lock(mu_, std::try_to_lock);
    // A helper busy with another call gets the close later or never: a helper ends with its files.
    if (!lock.owns_lock() || fd_ < 0 || helper != generation_) return;
    if (Put(request, Clock::now() + options_.deadline) != 0) GiveUp();
  }

  // The answer's body was not what the request allows: the helper is not trusted further.
  void Distrust(uint64_t helper) {
    std::lock_guard<std::timed_mutex> lock(mu_);
    if (helper == generation_) GiveUp();
  }

 private:
  static bool Fail(int error, int* error_number) {
    *error_number = error;
    return false;
  }

  bool Stopped() const { return options_.stopped && options_.stopped(); }

  void GiveUp() {
    Abandon(pid_, fd_);
    pid_ = -1;
    fd_ = -1;
  }

  bool Start(int* error_number) {
    ReapAbandoned();
    {
      std::lock_guard<std::mutex> lock(g_abandoned_mu);
      if (g_abandoned.size() >= kMaxAbandoned) return Fail(EIO, error_number);
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Fail(errno, error_number);
    // Descriptor 0 is the socket; nothing else of ours is passed.
    const std::string program = options_.helper.string();
    char* const argv[] = {const_cast<char*>("ulvenor-files"), nullptr};
    char* const envp[] = {nullptr};
    pid_t pid = -1;
    const int r = SpawnDetached(program.c_str(), argv, envp, pair[1], false, &pid);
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
      if (r > 0) return (p.revents & events) != 0 ? 0 : EIO;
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
      } else {
        return EIO;  // the helper went away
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
      } else {
        return EIO;
      }
    }
    return 0;
  }

  int Take(size_t max_answer, Clock::time_point deadline, std::string* answer) {
    unsigned char header[4];
    if (const int r = Receive(reinterpret_cast<char*>(header), sizeof header, deadline); r != 0) return r;
    const uint32_t length = wire::Length(header);
    if (length > max_answer) return EIO;
    answer->resize(length);
    return Receive(answer->data(), length, deadline);
  }

  AbandonableOptions options_;
  std::timed_mutex mu_;
  pid_t pid_ = -1;
  int fd_ = -1;
  uint64_t generation_ = 0;
};

class RemoteFile : public ReadableFile {
 public:
  RemoteFile(std::shared_ptr<Link> link, uint64_t helper, uint32_t handle)
      : link_(std::move(link)), helper_(helper), handle_(handle) {}
  ~RemoteFile() override {
    link_->Tell(wire::Writer().U8(static_cast<uint8_t>(Op::kClose)).U32(handle_).Finish(), helper_);
  }
  RemoteFile(const RemoteFile&) = delete;
  RemoteFile& operator=(const RemoteFile&) = delete;

  bool Stat(FileFacts* facts, int* error_number) override {
    std::string answer;
    uint64_t helper = helper_;
    if (!link_->Call(wire::Writer().U8(static_cast<uint8_t>(Op::kStat)).U32(handle_).Finish(), wire::kMaxSmallAnswer,
                     &answer, &helper, error_number)) {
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
                     wire::MaxReadAnswer(asked), &answer, &helper, error_number)) {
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
                     wire::kMaxSmallAnswer, &answer, &helper, error_number)) {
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
    return std::make_unique<RemoteFile>(link_, helper, got.handle);
  }

  bool EntryExists(const std::filesystem::path& path) override {
    if (path.native().size() > wire::kMaxPath) return false;
    std::string answer;
    uint64_t helper = 0;
    int error_number = 0;
    if (!link_->Call(wire::Writer().U8(static_cast<uint8_t>(Op::kExists)).Bytes(path.native()).Finish(),
                     wire::kMaxSmallAnswer, &answer, &helper, &error_number)) {
      return false;
    }
    bool exists = false;
    if (!wire::DecodeExistsAnswer(answer, &exists)) {
      link_->Distrust(helper);
      return false;
    }
    return exists;
  }

  bool ListFolder(const std::filesystem::path& folder, std::vector<std::string>* names) override {
    if (folder.native().size() > wire::kMaxPath) return false;
    std::string answer;
    uint64_t helper = 0;
    int error_number = 0;
    if (!link_->Call(wire::Writer().U8(static_cast<uint8_t>(Op::kList)).Bytes(folder.native()).Finish(),
                     wire::kMaxListAnswer, &answer, &helper, &error_number)) {
      return false;
    }
    wire::ListAnswer got;
    if (!wire::DecodeListAnswer(answer, &got)) {
      link_->Distrust(helper);
      return false;
    }
    if (!got.ok) return false;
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
                     wire::kMaxLabelAnswer, &answer, &helper, error_number)) {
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

int AbandonedHelperCount() {
  ReapAbandoned();
  std::lock_guard<std::mutex> lock(g_abandoned_mu);
  return static_cast<int>(g_abandoned.size());
}

}  // namespace platform
