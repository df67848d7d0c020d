// Removable drives as the mount table, sysfs, udev and gvfs show them, and where the lister reads
// those facts (tests point it at fixture trees). Linux: drives_posix.cpp, udev_posix.cpp.
#ifndef ULVENOR_PLATFORM_DRIVES_DRIVES_H_
#define ULVENOR_PLATFORM_DRIVES_DRIVES_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/files.h"

namespace platform {

struct RemovableVolume {
  std::filesystem::path root = {};  // Linux: the mount point, or an MTP storage's folder; empty when not mounted
  std::string label = {};           // UTF-8; empty when the volume has none
  // A file system of the desktop's disk service: its device node ("/dev/sdb1"), and, while it is
  // not mounted, what MountVolume takes to mount it.
  std::string device = {};
  bool mounted = true;
  std::string mount_object = {};
  // Which plug or mount of the disk service's file system this is: a new number each time the
  // service tells of it plugged or mounted, so that a volume that went and came back between two
  // listings is told apart from one that stayed. 0 where the source tells none (the mount table).
  uint64_t plug = 0;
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

// Whether the mount table holds a gvfs mount, whose MTP storages come and go without a change of
// the table or a signal of the disk service: only they need polling. Reads the table only.
bool HasGvfsMount(const DriveSources& sources = {});

}  // namespace platform

#endif  // ULVENOR_PLATFORM_DRIVES_DRIVES_H_
