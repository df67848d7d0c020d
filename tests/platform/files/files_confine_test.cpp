// The file helper's confinement, tried for real: a forked child confines itself and then tries to
// write, make, remove, run a program, reach a loopback listener, signal its parent; each must be
// refused (or end the child, for the seccomp filter) while reading still works. The real helper is
// started too, to see it confined before it answers. What this kernel lacks is skipped, and said.
#include "platform/files/files_confine.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/file_wire.h"
#include "platform/process/detached_spawn_posix.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMapBytes[] = "a map file's bytes";

// A drive's folder and the listeners a confined child must not reach, made by the parent.
struct Scene {
  std::string dir;
  std::string map;  // a file holding kMapBytes
  uint16_t tcp_port = 0;
  sockaddr_un abstract = {};  // a listening abstract unix socket
  socklen_t abstract_length = 0;
  std::vector<int> listeners;

  Scene() {
    const fs::path folder = test_support::ScratchDir();
    dir = folder.native();
    map = (folder / "gmapsupp.img").native();
    test_support::WriteBytes(map, kMapBytes);
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(0, ::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(0, ::listen(tcp, 8));
    EXPECT_EQ(0, ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length));
    tcp_port = ntohs(address.sin_port);
    const int unix_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    abstract.sun_family = AF_UNIX;
    const std::string name = "ulvenor-confine-test-" + std::to_string(::getpid());
    std::memcpy(abstract.sun_path + 1, name.data(), name.size());
    abstract_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    EXPECT_EQ(0, ::bind(unix_socket, reinterpret_cast<sockaddr*>(&abstract), abstract_length));
    EXPECT_EQ(0, ::listen(unix_socket, 8));
    listeners = {tcp, unix_socket};
  }
  ~Scene() {
    for (int fd : listeners) ::close(fd);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  sockaddr_in Loopback(uint16_t port) const {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }
};

// One thing a confined child tries: it answers 0 when it did it, else the errno value. `tcp` is a
// TCP socket the child made before it was confined.
using Attempt = std::function<int(const Scene&, int tcp)>;

int Errno(int r) { return r >= 0 ? 0 : errno; }

int ReadTheMap(const Scene& scene, int) {
  const int fd = ::open(scene.map.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[sizeof kMapBytes] = {};
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return got == static_cast<ssize_t>(sizeof kMapBytes - 1) && std::string(buffer) == kMapBytes ? 0 : EIO;
}

int ListTheFolder(const Scene& scene, int) {
  DIR* dir = ::opendir(scene.dir.c_str());
  if (dir == nullptr) return errno;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) found = found || std::string(entry->d_name) == "gmapsupp.img";
  ::closedir(dir);
  return found ? 0 : ENOENT;
}

int RunTrue(const Scene&, int) {
  ::execl("/bin/true", "true", static_cast<char*>(nullptr));
  return errno;
}

int ConnectTcp(const Scene& scene, int tcp) {
  const sockaddr_in address = scene.Loopback(scene.tcp_port);
  return Errno(::connect(tcp, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

// How a child ended, as the test compares it.
std::string Outcome(int status) {
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSYS ? "killed" : "signal " + std::to_string(WTERMSIG(status));
  return WEXITSTATUS(status) == 0 ? "done" : "error " + std::to_string(WEXITSTATUS(status));
}
std::string Refused(int error_number) { return "error " + std::to_string(error_number); }

// Forks a child that makes its TCP socket, confines itself with `confine` and does `attempt`.
std::string TryConfined(const Scene& scene, const std::function<void(platform::Confinement*)>& confine,
                        const Attempt& attempt) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    platform::Confinement confinement;
    confine(&confinement);
    ::_exit(attempt(scene, tcp));
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "no child";
  return Outcome(status);
}

// What `confine` puts in place on this kernel, asked of a child that confines itself.
platform::Confinement Probe(const std::function<void(platform::Confinement*)>& confine) {
  int pipe_ends[2];
  EXPECT_EQ(0, ::pipe2(pipe_ends, O_CLOEXEC));
  const int got = test_support::RunInChild([&] {
    platform::Confinement confinement;
    confine(&confinement);
    return (void)!::write(pipe_ends[1], &confinement, sizeof confinement), 0;
  });
  ::close(pipe_ends[1]);
  platform::Confinement confinement;
  const bool read = got == 0 && ::read(pipe_ends[0], &confinement, sizeof confinement) == sizeof confinement;
  ::close(pipe_ends[0]);
  EXPECT_TRUE(read);
  return confinement;
}

struct Case {
  const char* what;
  int since;  // the Landlock version that refuses it
  Attempt attempt;
  std::string landlock;  // the outcome under Landlock alone
};

TEST(ConfineToReading, LandlockLeavesOnlyReading) {
  const platform::Confinement probe = Probe(platform::RestrictToReading);
  if (!probe.landlock) GTEST_SKIP() << "this kernel has no Landlock (version " << probe.landlock_abi << ")";
  const Scene scene;
  const std::string made = scene.dir + "/made";
  const Case cases[] = {
      {"read a file", 1, ReadTheMap, "done"},
      {"list a folder", 1, ListTheFolder, "done"},
      {"write a file", 1,
       [](const Scene& s, int) {
         const int fd = ::open(s.map.c_str(), O_WRONLY | O_CLOEXEC);
         return fd < 0 ? errno : (::close(fd), 0);
       },
       Refused(EACCES)},
      {"make a file", 1,
       [&](const Scene&, int) {
         const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
         return fd < 0 ? errno : (::close(fd), 0);
       },
       Refused(EACCES)},
      {"make a folder", 1, [&](const Scene&, int) { return Errno(::mkdir(made.c_str(), 0700)); }, Refused(EACCES)},
      {"make a link", 1, [&](const Scene& s, int) { return Errno(::symlink(s.map.c_str(), made.c_str())); },
       Refused(EACCES)},
      {"make a named pipe", 1, [&](const Scene&, int) { return Errno(::mkfifo(made.c_str(), 0600)); }, Refused(EACCES)},
      {"remove a file", 1, [](const Scene& s, int) { return Errno(::unlink(s.map.c_str())); }, Refused(EACCES)},
      {"rename a file", 1, [&](const Scene& s, int) { return Errno(::rename(s.map.c_str(), made.c_str())); },
       Refused(EACCES)},
      {"truncate a file", 3, [](const Scene& s, int) { return Errno(::truncate(s.map.c_str(), 0)); }, Refused(EACCES)},
      {"run a program", 1, RunTrue, Refused(EACCES)},
      {"connect to a TCP listener", 4, ConnectTcp, Refused(EACCES)},
      {"bind a TCP port", 4,
       [](const Scene& s, int tcp) {
         const sockaddr_in address = s.Loopback(0);
         return Errno(::bind(tcp, reinterpret_cast<const sockaddr*>(&address), sizeof address));
       },
       Refused(EACCES)},
      {"connect to an abstract unix socket", 6,
       [](const Scene& s, int) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         return Errno(::connect(fd, reinterpret_cast<const sockaddr*>(&s.abstract), s.abstract_length));
       },
       Refused(EPERM)},
      {"signal its parent", 6, [](const Scene&, int) { return Errno(::kill(::getppid(), 0)); }, Refused(EPERM)},
  };
  for (const Case& c : cases) {
    if (probe.landlock_abi < c.since) {
      std::printf("skipped, Landlock %d: %s\n", probe.landlock_abi, c.what);
      continue;
    }
    EXPECT_EQ(c.landlock, TryConfined(scene, platform::RestrictToReading, c.attempt)) << c.what;
  }
  // Nothing of the drive changed.
  EXPECT_EQ(kMapBytes, test_support::ReadBytes(scene.map));
  EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
}

TEST(ConfineToReading, SeccompEndsAProgramOrASocket) {
  const platform::Confinement probe = Probe(platform::ForbidProgramsAndSockets);
  if (!probe.seccomp) GTEST_SKIP() << "no seccomp filter on this kernel or architecture";
  const Scene scene;
  const std::pair<const char*, Attempt> killed[] = {
    {"run a program", RunTrue},
    {"run a program by descriptor",
     [](const Scene&, int) {
       char* const argv[] = {const_cast<char*>("true"), nullptr};
       return Errno(static_cast<int>(::syscall(SYS_execveat, AT_FDCWD, "/bin/true", argv, environ, 0)));
     }},
    {"make a TCP socket", [](const Scene&, int) { return Errno(::socket(AF_INET, SOCK_STREAM, 0)); }},
    {"make a UDP socket", [](const Scene&, int) { return Errno(::socket(AF_INET, SOCK_DGRAM, 0)); }},
    {"make a unix socket", [](const Scene&, int) { return Errno(::socket(AF_UNIX, SOCK_STREAM, 0)); }},
    {"connect a socket made before", ConnectTcp},
    {"set up io_uring",
     [](const Scene&, int) {
       char params[120] = {};  // struct io_uring_params, zeroed
       return Errno(static_cast<int>(::syscall(SYS_io_uring_setup, 4, params)));
     }},
#if defined(__x86_64__)
    // getpid by the x32 numbering: a filter that looked at the number alone would let it by.
    {"call by x32's numbering", [](const Scene&, int) { return Errno(static_cast<int>(::syscall(0x40000000 | 39))); }},
#endif
  };
  for (const auto& [what, attempt] : killed) {
    EXPECT_EQ("killed", TryConfined(scene, platform::ForbidProgramsAndSockets, attempt)) << what;
  }
  EXPECT_EQ("done", TryConfined(scene, platform::ForbidProgramsAndSockets, ReadTheMap));
  EXPECT_EQ("done", TryConfined(scene, platform::ForbidProgramsAndSockets, ListTheFolder));
}

// Both together, as the helper has them: whichever refuses first, nothing gets out.
TEST(ConfineToReading, TheWholeLeavesOnlyReading) {
  const auto whole = [](platform::Confinement* c) { *c = platform::ConfineToReading(); };
  const platform::Confinement probe = Probe(whole);
  if (!probe.landlock && !probe.seccomp) GTEST_SKIP() << "this kernel confines nothing";
  std::printf("Landlock version %d, restricted: %d; seccomp filter: %d\n", probe.landlock_abi, probe.landlock,
              probe.seccomp);
  const Scene scene;
  EXPECT_EQ("done", TryConfined(scene, whole, ReadTheMap));
  EXPECT_EQ("done", TryConfined(scene, whole, ListTheFolder));
  const std::string stopped = probe.seccomp ? "killed" : Refused(EACCES);
  EXPECT_EQ(stopped, TryConfined(scene, whole, RunTrue));
  if (probe.seccomp || probe.landlock_abi >= 4) {
    EXPECT_EQ(stopped, TryConfined(scene, whole, ConnectTcp));
  }
  if (probe.landlock) {
    EXPECT_EQ(Refused(EACCES), TryConfined(scene, whole, [](const Scene& s, int) {
                const int fd = ::open(s.map.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                return fd < 0 ? errno : (::close(fd), 0);
              }));
  }
  EXPECT_EQ(kMapBytes, test_support::ReadBytes(scene.map));
}

// The real helper confines itself before it answers its first request.
TEST(ConfineToReading, TheHelperIsConfinedBeforeItAnswers) {
  const platform::Confinement probe = Probe([](platform::Confinement* c) { *c = platform::ConfineToReading(); });
  const Scene scene;
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  char* const argv[] = {const_cast<char*>("ulvenor-files"), nullptr};
  char* const envp[] = {nullptr};
  pid_t pid = -1;
  ASSERT_EQ(0, platform::SpawnDetached(ULVENOR_FILES_HELPER, argv, envp, pair[1], false, false, &pid));
  ::close(pair[1]);
  const std::string request =
      platform::wire::Writer().U8(static_cast<uint8_t>(platform::wire::Op::kExists)).Bytes(scene.map).Finish();
  ASSERT_EQ(static_cast<ssize_t>(request.size()), ::write(pair[0], request.data(), request.size()));
  // The answer says the map is there, so the helper has read a request: it is confined by now.
  unsigned char header[4];
  ASSERT_EQ(4, ::read(pair[0], header, sizeof header));
  std::string body(platform::wire::Length(header), '\0');
  ASSERT_EQ(static_cast<ssize_t>(body.size()), ::read(pair[0], body.data(), body.size()));
  platform::wire::ExistsAnswer answer;
  ASSERT_TRUE(platform::wire::DecodeExistsAnswer(body, &answer));
  EXPECT_TRUE(answer.exists);
  const std::string status = test_support::ReadBytes("/proc/" + std::to_string(pid) + "/status");
  EXPECT_NE(std::string::npos, status.find("NoNewPrivs:\t1\n")) << status;
  if (probe.seccomp) {
    EXPECT_NE(std::string::npos, status.find("Seccomp:\t2\n")) << status;
  }
  // Landlock shows in no status line: the tests above are its proof. The helper still ends as it
  // did, when its socket closes.
  ::close(pair[0]);
  int end = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &end, 0));
  EXPECT_EQ("done", Outcome(end));
}

}  // namespace
