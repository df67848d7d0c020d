// Drives that answer late or never: real FUSE file systems served by the tests' scripts
// (hung_drive.py: a navigator whose calls below Garmin/ wait; slow_gvfs.py: a slow MTP device as
// gvfs shows it), and the set-up such tests need: a mount namespace of their own and FUSE. Tests
// that use them run as programs of their own (see FuseTestMain).
#ifndef ULVENOR_TESTS_SUPPORT_HUNG_DRIVE_H_
#define ULVENOR_TESTS_SUPPORT_HUNG_DRIVE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/await.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/needs_root.h"

namespace test_support {

inline bool Mounted(const std::filesystem::path& point) {
  std::string field = " ";  // piece by piece: GCC 12 warns falsely (-Wrestrict) about " " + std::string&&
  field += point.string();
  field += ' ';
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(field) != std::string::npos) return true;
  }
  return false;
}

// A FUSE file system served by a Python script of the tests' (`script` `point` `args`...), mounted
// at `point` while it lives; `env` is added to the script's environment.
class FuseDrive {
 public:
  FuseDrive(const std::filesystem::path& point, const std::string& script, std::vector<std::string> args,
            std::vector<std::string> env = {})
      : point_(point) {
    std::filesystem::create_directories(point);
    args.insert(args.begin(), {"python3", script, point.string()});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& setting : env) envp.push_back(setting.data());
    for (char** setting = environ; *setting != nullptr; ++setting) envp.push_back(*setting);
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execve("/usr/bin/python3", argv.data(), envp.data());
      ::_exit(127);
    }
    // Python and the FUSE library start slowly on a busy machine; the daemon ending stops the wait.
    Await([&] { return Mounted(point) || ::waitpid(pid_, nullptr, WNOHANG) == pid_; });
  }
  ~FuseDrive() {
    // The daemon's end fails what still waits on it, so that the helpers left behind can end.
    ::umount2(point_.c_str(), MNT_DETACH);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  FuseDrive(const FuseDrive&) = delete;
  FuseDrive& operator=(const FuseDrive&) = delete;
  bool mounted() const { return Mounted(point_); }

 private:
  std::filesystem::path point_;
  pid_t pid_ = -1;
};

#ifdef ULVENOR_HUNG_DRIVE
// The drive of hung_drive.py: `kind` (read, root, list, stat, label) of call waits `delay` seconds,
// for ever with "never", or fails with EIO with "eio". Given a block device, it is mounted as that
// device's file system (fuseblk). Given an image, its map file holds that file's bytes.
class HungDrive : public FuseDrive {
 public:
  HungDrive(const std::filesystem::path& point, const char* kind, const char* delay,
            const std::string& block_device = std::string(), const std::filesystem::path& image = {})
      : FuseDrive(point, ULVENOR_HUNG_DRIVE, Args(kind, delay, block_device), Env(point, image)),
        marker_(Marker(point)) {}

  // Waits until a call of the drive's kind has begun to wait in the drive: whatever made it is held
  // there from then on.
  bool CallWaits() const {
    return Await([this] { return std::filesystem::exists(marker_); });
  }

 private:
  static std::string Marker(const std::filesystem::path& point) { return point.string() + ".waiting"; }

  static std::vector<std::string> Env(const std::filesystem::path& point, const std::filesystem::path& image) {
    std::vector<std::string> env = {"HUNG_DRIVE_WAITING=" + Marker(point)};
    if (!image.empty()) env.push_back("HUNG_DRIVE_IMAGE=" + image.string());
    return env;
  }

  static std::vector<std::string> Args(const char* kind, const char* delay, const std::string& block_device) {
    std::vector<std::string> args = {kind, delay};
    if (!block_device.empty()) args.push_back(block_device);
    return args;
  }

  std::string marker_;
};
#endif

// A loop block device over a file of `bytes` zeros at `backing`, detached again when this ends: a
// block device for a FUSE drive to be mounted as (fuseblk). Needs root of the machine.
class LoopDevice {
 public:
  explicit LoopDevice(const std::filesystem::path& backing, off_t bytes = 1 << 20) {
    const int file = ::open(backing.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (file >= 0 && control >= 0 && ::ftruncate(file, bytes) == 0) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      const std::string path = "/dev/loop" + std::to_string(number);
      fd_ = number >= 0 ? ::open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
      if (fd_ >= 0 && ::ioctl(fd_, LOOP_SET_FD, file) == 0) {
        path_ = path;
      } else if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
    if (control >= 0) ::close(control);
    if (file >= 0) ::close(file);
  }
  ~LoopDevice() {
    if (fd_ < 0) return;
    if (!path_.empty()) ::ioctl(fd_, LOOP_CLR_FD, 0);
    ::close(fd_);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  // "/dev/loopN"; empty when none could be had.
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

inline bool CanMountFuse() {
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return std::system("/usr/bin/python3 -c 'import fusepy' 2>/dev/null") == 0;
}

// main() of a test program that mounts FUSE drives: enters a mount namespace of its own first
// (while it has one thread). Where that or FUSE cannot be had it is skipped (77), except under
// CI=true, where every test tool is installed and a skip would hide a fault.
inline int FuseTestMain(int argc, char** argv) {
  if (!EnterPrivateMountNamespace() || !CanMountFuse()) {
    const bool in_ci = InCi();
    std::fprintf(stderr, "%s: no mount namespace of its own, no /dev/fuse or no python3-fusepy here\n",
                 in_ci ? "FAIL (CI=true)" : "skipped");
    return in_ci ? 1 : 77;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_HUNG_DRIVE_H_
