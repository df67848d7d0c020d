// The desktop's disk service (Linux: udisks on the system bus): its removable file systems, mounted
// or not, followed by its own signals, and mounting through it. Linux: disks_posix.cpp, udisks_posix.cpp.
#ifndef ULVENOR_PLATFORM_DRIVES_DISK_SERVICE_H_
#define ULVENOR_PLATFORM_DRIVES_DISK_SERVICE_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drives.h"

namespace platform {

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

}  // namespace platform

#endif  // ULVENOR_PLATFORM_DRIVES_DISK_SERVICE_H_
