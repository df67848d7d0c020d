// The drive list's outside text: the mount table (/proc/self/mountinfo) and the udev label links,
// through the real lister on a fixture machine whose sysfs has a removable disk (8:0, partition
// 8:1) and an SD card (179:0, partition 179:1). Input: the mount table, then a NUL byte, then label
// link names separated by NUL bytes (each pointing at sdb1, then mmcblk0p1 in turn). Mount points
// that exist on any machine ("/", "/tmp") reach the whole path. Checks: nothing crashes or hangs;
// each volume is a mount point of the table, listed once; the entry text is root + " (" + label +
// ")" or the removable-disk text.
//
// The MTP path: "@GVFS@" in the table stands for a fixture gvfs folder holding two MTP devices
// ("mtp:host=Garmin_Navi_1" with "Internal Storage" and "SD Card", "mtp:host=Garmin_Navi_2" with
// "Internal Storage") and a folder that is no device; a line of type fuse.gvfsd-fuse mounted there
// lists their storages. Every root listed is a whole mount point of the table (unescaped), or a
// storage folder under a gvfs mount point of the table.
//
// Run: build-asan/fuzz/device/drives_fuzz -dict=fuzz/device/drives.dict -timeout=300 \
//        -rss_limit_mb=2048 corpus-dir fuzz/device/drives_seeds
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "device/drivelist.h"
#include "platform/drives/drive_facts.h"
#include "platform/drives/drives.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void WriteText(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

constexpr std::string_view kGvfsToken = "@GVFS@";

fs::path& GvfsFolder() {
  static fs::path folder;
  return folder;
}

// The fixture machine, laid out once.
const platform::DriveSources& Machine() {
  static const platform::DriveSources sources = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/drives_fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    const fs::path base = pattern;
    platform::DriveSources s;
    s.mountinfo = base / "proc/self/mountinfo";
    s.sysfs = base / "sys";
    s.by_label = base / "dev/disk/by-label";
    s.udev_label = nullptr;  // the machine's udev knows its own devices by these numbers
    fs::create_directories(s.sysfs / "dev/block");
    const fs::path usb = s.sysfs / "devices/usb/block/sdb";
    fs::create_directories(usb / "sdb1");
    WriteText(usb / "removable", "1\n");
    WriteText(usb / "sdb1/partition", "1\n");
    fs::create_directory_symlink("../../devices/usb/block/sdb", s.sysfs / "dev/block/8:0");
    fs::create_directory_symlink("../../devices/usb/block/sdb/sdb1", s.sysfs / "dev/block/8:1");
    const fs::path card = s.sysfs / "devices/mmc/mmc0:0001/block/mmcblk0";
    fs::create_directories(card / "mmcblk0p1");
    WriteText(card / "removable", "0\n");
    WriteText(card / "mmcblk0p1/partition", "1\n");
    WriteText(s.sysfs / "devices/mmc/mmc0:0001/type", "SD\n");
    fs::create_directory_symlink("../../devices/mmc/mmc0:0001/block/mmcblk0", s.sysfs / "dev/block/179:0");
    fs::create_directory_symlink("../../devices/mmc/mmc0:0001/block/mmcblk0/mmcblk0p1", s.sysfs / "dev/block/179:1");
    fs::create_directories(s.by_label);
    GvfsFolder() = base / "run/user/1000/gvfs";
    for (const char* storage : {"mtp:host=Garmin_Navi_1/Internal Storage", "mtp:host=Garmin_Navi_1/SD Card",
                                "mtp:host=Garmin_Navi_2/Internal Storage", "smb-share:server=nas,share=maps/x"}) {
      fs::create_directories(GvfsFolder() / storage);
    }
    return s;
  }();
  return sources;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::DriveSources& machine = Machine();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  std::string table(input.substr(0, nul));
  for (size_t at = table.find(kGvfsToken); at != std::string::npos; at = table.find(kGvfsToken, at)) {
    table.replace(at, kGvfsToken.size(), GvfsFolder().string());
    at += GvfsFolder().string().size();
  }
  WriteText(machine.mountinfo, table);
  // The mount points of the table as the lister reads them, and those of gvfs.
  std::set<std::string> points, gvfs_points;
  for (size_t start = 0; start <= table.size();) {
    const size_t end = std::min(table.find('\n', start), table.size());
    platform::MountEntry mount;
    if (platform::ParseMountinfoLine(std::string_view(table).substr(start, end - start), &mount)) {
      points.insert(mount.mount_point);
      if (mount.type == "fuse.gvfsd-fuse") gvfs_points.insert(mount.mount_point);
    }
    start = end + 1;
  }

  std::error_code ec;
  fs::remove_all(machine.by_label, ec);
  fs::create_directories(machine.by_label);
  if (nul != std::string_view::npos) {
    std::string_view names = input.substr(nul + 1);
    for (int k = 0; k < 8 && !names.empty(); ++k) {
      const size_t end = names.find('\0');
      const std::string name(names.substr(0, end));
      names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
      if (name.empty() || name.size() > 255 || name == "." || name == ".." || name.find('/') != std::string::npos)
        continue;
      fs::create_symlink(k % 2 == 0 ? "../../sdb1" : "../../mmcblk0p1", machine.by_label / name, ec);
    }
  }

  std::set<std::string> listed;
  for (const checkutils::DriveEntry& entry : checkutils::ListDriveEntries(machine)) {
    const std::string root = entry.root.string();
    Check(listed.insert(root).second);
    bool under_gvfs = false;
    for (const std::string& point : gvfs_points) {
      const fs::path storage = fs::path(root).lexically_relative(point);
      under_gvfs = under_gvfs ||
                   (!storage.empty() && *storage.begin() != ".." && std::distance(storage.begin(), storage.end()) == 2);
    }
    Check(points.count(root) == 1 || under_gvfs);
    Check(entry.text.compare(0, root.size(), root) == 0);
    Check(entry.text.size() >= root.size() + 3 && entry.text.compare(root.size(), 2, " (") == 0 &&
          entry.text.back() == ')');
  }
  return 0;
}
