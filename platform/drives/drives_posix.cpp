// Removable volumes on Linux: the mounted file systems (mountinfo) whose block device is removable
// media according to sysfs, whose mount point can be read, with each device's own label; and the
// storages of the MTP devices that gvfs mounts under the user's runtime folder. Every source is a
// path (or a function) so that tests can hand in fixture trees.
#include <errno.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/drives/drive_facts.h"
#include "platform/drives/drives.h"
#include "platform/drives/udisks_posix.h"
#include "platform/files/files.h"
#include "platform/process/bounded_call.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// gvfs mounts all of its locations as one FUSE file system of this type.
constexpr std::string_view kGvfsType = "fuse.gvfsd-fuse";
// Folders looked at under a gvfs mount and an MTP device: a bound, whatever a folder holds.
constexpr size_t kMaxFolderEntries = 256;

// The mount table is read whole, up to this size: some 100,000 mounts.
constexpr size_t kMaxMountTableBytes = 16 * 1024 * 1024;
// The system's small files that tell a device's kind (sysfs attributes: 4096 bytes as stated).
constexpr size_t kMaxAttributeBytes = 4096;

FileSource& Files(const DriveSources& sources) {
  return sources.files != nullptr ? *sources.files : FileSource::System();
}

// The mounts that can be seen: of several mounts on one mount point only the last, which hides
// the others. None when the table cannot be read.
std::vector<MountEntry> ReadVisibleMounts(FileSource& files, const fs::path& mountinfo) {
  std::string table;
  int error_number = 0;
  if (!ReadSmallFile(files, mountinfo, kMaxMountTableBytes, &table, &error_number)) table.clear();
  std::vector<MountEntry> mounts;
  std::map<std::string, size_t> top;  // mount point -> index of its last mount
  for (size_t start = 0; start < table.size();) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(start, end - start);
    start = end + 1;
    MountEntry mount;
    if (!ParseMountinfoLine(line, &mount)) continue;
    top[mount.mount_point] = mounts.size();
    mounts.push_back(std::move(mount));
  }
  std::vector<MountEntry> visible;
  for (size_t i = 0; i < mounts.size(); ++i) {
    if (top[mounts[i].mount_point] == i) visible.push_back(std::move(mounts[i]));
  }
  return visible;
}

// The first line of a small file of the system's; empty when it cannot be read.
std::string ReadFirstLine(FileSource& files, const fs::path& file) {
  std::string text;
  int error_number = 0;
  if (!ReadSmallFile(files, file, kMaxAttributeBytes, &text, &error_number)) return std::string();
  return text.substr(0, text.find('\n'));
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Whether a block device is removable (drive_facts.h): the disk's removable flag, or an SD/MMC card
// (whose flag is 0 on card slots) other than a soldered eMMC chip, which its card reports as type
// "MMC". A partition's flag lives on its parent disk. Optical and floppy drives carry the flag too:
// they are left out, as the wizard leaves out optical drives and A: and B:. Sets *name to the
// device's kernel name (sdb1, mmcblk0p1).
bool IsRemovableMedia(FileSource& files, const fs::path& sysfs, unsigned major, unsigned minor, std::string* name) {
  std::error_code ec;
  const fs::path link = sysfs / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
  const fs::path device = fs::canonical(link, ec);
  if (ec) return false;
  *name = device.filename().string();
  if (StartsWith(*name, "loop")) return false;
  const fs::path disk = fs::exists(device / "partition", ec) ? device.parent_path() : device;
  DiskFacts facts;
  facts.optical_or_floppy = StartsWith(*name, "sr") || StartsWith(*name, "fd") ||
                            ReadFirstLine(files, disk / "device" / "type") == "5";  // a SCSI CD/DVD drive by any name
  facts.removable_media = ReadFirstLine(files, disk / "removable") == "1";
  facts.card_bus = StartsWith(disk.filename().string(), "mmcblk");  // the MMC block driver's
  facts.soldered = facts.card_bus &&
                   ReadFirstLine(files, disk.parent_path().parent_path() / "type") == "MMC";  // <card>/block/mmcblkN
  return IsRemovableDisk(facts);
}

// Whether `path` opens as a folder (a link to one counts).
bool IsFolder(FileSource& files, const fs::path& path) {
  int error_number = 0;
  const std::unique_ptr<ReadableFile> file = files.Open(path, &error_number);
  FileFacts facts;
  return file != nullptr && file->Stat(&facts, &error_number) && facts.folder;
}

// The names in a folder, in byte order, "." and ".." left out; the first kMaxFolderEntries that the
// file system lists. Empty when the folder cannot be read.
std::vector<std::string> FolderNames(FileSource& files, const fs::path& folder) {
  std::vector<std::string> names;
  if (!files.ListFolder(folder, &names)) names.clear();
  if (names.size() > kMaxFolderEntries) names.resize(kMaxFolderEntries);
  std::sort(names.begin(), names.end());
  return names;
}

// The label whose by-label link points at the device node; empty when none does. udev keeps one
// link per label, so of two devices with the same label only one is found here.
std::string ByLabel(FileSource& files, const fs::path& by_label, const std::string& device_name) {
  std::vector<std::string> links;
  if (!files.ListFolder(by_label, &links)) return std::string();
  std::sort(links.begin(), links.end());
  for (const std::string& link : links) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(by_label / link, ec);
    if (!ec && target.lexically_normal().filename() == device_name) return UnescapeUdev(link);
  }
  return std::string();
}

// The label udev has for the device (through libudev), as raw bytes; empty when it has none.
std::string UdevLabel(const DriveSources& sources, const MountEntry& mount) {
  if (sources.udev_label) {
    return sources.udev_label(mount.major, mount.minor);
  }
  return std::string();
}

// What is asked of the mounted file system itself: whether its root can be read and, when udev
// has no label for it, the label it states of itself. These calls reach the drive (and a FUSE
// daemon), so they run under a deadline.
struct MountProbe {
  bool readable = false;
  std::string label;
};

std::optional<MountProbe> ProbeMount(const DriveSources& sources, const MountEntry& mount, bool want_label) {
  if (sources.probe_files != nullptr) {
    // The root and the label through the door: no thread of the program waits on the drive.
    const std::optional<bool> readable = ProbeRootReadable(sources, mount.mount_point);
    if (!readable) return std::nullopt;
    MountProbe p;
    p.readable = *readable;
    if (p.readable && want_label && sources.file_system_label) {
      int error_number = 0;
      if (!sources.probe_files->FileSystemLabel(mount.mount_point, mount.major, mount.minor, &p.label, &error_number)) {
        // Late or stopped: as a root that does not answer. Any other failure: no label.
        if (error_number == ETIMEDOUT || error_number == ECANCELED) return std::nullopt;
        p.label.clear();
      }
    }
    return p;
  }
  auto probe = [point = mount.mount_point, major = mount.major, minor = mount.minor,
                label_of = want_label ? sources.file_system_label : nullptr] {
    MountProbe p;
    p.readable = RootIsReadable(point);
    if (p.readable && label_of) p.label = label_of(point, major, minor);
    return p;
  };
  return CallWithDeadline<MountProbe>(probe, sources.probe_deadline);
}

// A folder of a drive listed through the door: its names, nothing when the drive did not answer in
// time (the door gave the call up), an empty optional inside when it is no readable folder.
std::optional<std::optional<std::vector<std::string>>> ListThroughDoor(FileSource& door, const fs::path& folder) {
  int error_number = 0;
  auto late = [&] { return error_number == ETIMEDOUT || error_number == ECANCELED; };
  const std::unique_ptr<ReadableFile> file = door.Open(folder, &error_number);
  if (file == nullptr) {
    if (late()) return std::nullopt;
    return std::optional<std::vector<std::string>>();
  }
  FileFacts facts;
  if (!file->Stat(&facts, &error_number)) {
    if (late()) return std::nullopt;
    return std::optional<std::vector<std::string>>();
  }
  if (!facts.folder) return std::optional<std::vector<std::string>>();
  std::vector<std::string> names;
  FolderListing listing;
  if (!door.ListFolder(folder, &names, &listing)) {
    // The listing is a call of its own: one that ran out of time is a drive that did not answer.
    error_number = listing.error;
    if (late()) return std::nullopt;
    return std::optional<std::vector<std::string>>();
  }
  return std::optional<std::vector<std::string>>(std::move(names));
}

// The storages of the MTP devices under one gvfs mount: "mtp:host=..." folders, one folder per
// storage. Each storage is a drive; its label names the storage, and the device too when more than
// one device is connected.
void AddMtpStorages(const std::string& gvfs_root, const DriveSources& sources, std::vector<RemovableVolume>* volumes,
                    std::vector<fs::path>* unanswered) {
  struct Storage {
    std::string device;
    fs::path root;
    std::string name;
  };
  auto timed_out = [&](const fs::path& path) {
    if (unanswered) unanswered->push_back(path);
  };
  const std::chrono::milliseconds deadline = sources.probe_deadline;
  FileSource* files = &Files(sources);
  FileSource* door = sources.probe_files;
  // A folder of the drive: through the door when there is one, else on a thread under the deadline.
  // Nothing: it did not answer in time; an empty optional inside: it is no readable folder.
  auto list = [&](const fs::path& folder) -> std::optional<std::optional<std::vector<std::string>>> {
    if (door != nullptr) return ListThroughDoor(*door, folder);
    return CallWithDeadline<std::optional<std::vector<std::string>>>(
        [files, folder]() -> std::optional<std::vector<std::string>> {
          if (!IsFolder(*files, folder)) return std::nullopt;
          return FolderNames(*files, folder);
        },
        deadline);
  };
  const auto folders = list(gvfs_root);
  if (!folders) return timed_out(gvfs_root);
  std::vector<Storage> storages;
  std::set<std::string> devices;
  for (const std::string& folder : folders->value_or(std::vector<std::string>())) {
    const std::string device = MtpDeviceName(folder);
    if (device.empty()) continue;
    const fs::path device_root = fs::path(gvfs_root) / folder;
    // The device's storages: the folders that can be read, each probed under a deadline of its own.
    const auto listing = list(device_root);
    if (!listing) {
      timed_out(device_root);
      continue;
    }
    if (!*listing) continue;
    devices.insert(folder);
    for (const std::string& storage : **listing) {
      const fs::path root = device_root / storage;
      std::optional<bool> readable;
      if (door != nullptr) {
        readable = ProbeRootReadable(sources, root.string());
      } else {
        readable = CallWithDeadline<bool>(
            [files, root] { return IsFolder(*files, root) && RootIsReadable(root.string()); }, deadline);
      }
      if (!readable) {
        timed_out(root);
      } else if (*readable) {
        storages.push_back({device, root, storage});
      }
    }
  }
  for (const Storage& s : storages) {
    volumes->push_back({s.root, devices.size() > 1 ? s.device + ": " + s.name : s.name});
  }
}

}  // namespace

std::optional<bool> ProbeRootReadable(const DriveSources& sources, const std::string& root) {
  if (sources.probe_files == nullptr) {
    return CallWithDeadline<bool>([root] { return RootIsReadable(root); }, sources.probe_deadline);
  }
  const auto names = ListThroughDoor(*sources.probe_files, root);
  if (!names) return std::nullopt;
  return names->has_value();
}

bool RootIsReadable(const std::string& root) {
  struct statvfs st;
  return ::statvfs(root.c_str(), &st) == 0 && ::access(root.c_str(), R_OK | X_OK) == 0;
}

std::string FileSystemLabel(const fs::path& mount_point, unsigned major, unsigned minor) {
  std::string label;
  int error_number = 0;
  FileSource::System().FileSystemLabel(mount_point, major, minor, &label, &error_number);
  return label;
}

std::string UserLanguage() {
  // The order in which the C library chooses the messages category's locale.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return LocaleLanguage(value);
  }
  return std::string();
}

bool HasGvfsMount(const DriveSources& sources) {
  for (const MountEntry& mount : ReadVisibleMounts(Files(sources), sources.mountinfo)) {
    if (mount.type == kGvfsType && mount.root == "/") return true;
  }
  return false;
}

std::vector<RemovableVolume> ListRemovableVolumes(const DriveSources& sources, std::vector<fs::path>* unanswered) {
  const std::string language = sources.language.empty() ? UserLanguage() : sources.language;
  struct Device {
    MountEntry mount;
    std::string name;
    std::string label;  // udev's or the file system's; empty: the by-label link's, if any
  };
  std::vector<Device> devices;
  std::vector<RemovableVolume> volumes;
  FileSource& files = Files(sources);
  for (MountEntry& mount : ReadVisibleMounts(files, sources.mountinfo)) {
    if (mount.type == kGvfsType && mount.root == "/") {
      AddMtpStorages(mount.mount_point, sources, &volumes, unanswered);
      continue;
    }
    // Major 0 is no block device at all: other virtual, FUSE and network file systems.
    if (!sources.block_devices || mount.major == 0 || mount.root != "/") continue;
    std::string name;
    if (!IsRemovableMedia(files, sources.sysfs, mount.major, mount.minor, &name)) continue;
    std::string label = UdevLabel(sources, mount);
    const std::optional<MountProbe> probe = ProbeMount(sources, mount, label.empty());
    if (!probe) {
      if (unanswered) unanswered->push_back(mount.mount_point);
      continue;
    }
    if (!probe->readable) continue;
    if (label.empty()) label = probe->label;
    devices.push_back({std::move(mount), std::move(name), std::move(label)});
  }
  // A device mounted twice is listed once, at its first mount in the mount table (the one the
  // desktop made first), whatever the names; the list is put in root order afterwards.
  std::set<std::pair<unsigned, unsigned>> listed;
  for (const Device& d : devices) {
    if (!listed.insert({d.mount.major, d.mount.minor}).second) continue;
    volumes.push_back(
        {fs::path(d.mount.mount_point),
         DecodeVolumeLabel(d.label.empty() ? ByLabel(files, sources.by_label, d.name) : d.label, language)});
  }
  std::stable_sort(volumes.begin(), volumes.end(), [](const RemovableVolume& a, const RemovableVolume& b) {
    return a.root.native() < b.root.native();
  });
  return volumes;
}

}  // namespace platform
