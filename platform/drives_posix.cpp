// Removable volumes on Linux: the mounted file systems (mountinfo) whose block device is removable
// media according to sysfs, whose mount point can be read, with their labels from udev's by-label
// links. Every source is a path so that tests can hand in fixture trees.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

struct Mount {
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;  // the part of the file system mounted, "/" for all of it
  std::string mount_point;
};

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes space, tab, newline and backslash in mountinfo fields as \040 \011 \012 \134.
std::string UnescapeOctal(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
        IsOctal(field[i + 3])) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// udev writes the bytes of a label that are unsafe in a file name as \xNN.
std::string UnescapeUdev(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && HexValue(name[i + 2]) >= 0 &&
        HexValue(name[i + 3]) >= 0) {
      out += static_cast<char>(HexValue(name[i + 2]) * 16 + HexValue(name[i + 3]));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start <= line.size()) {
    size_t space = line.find(' ', start);
    if (space == std::string_view::npos) space = line.size();
    if (space > start) fields.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  return fields;
}

bool ParseDeviceNumber(std::string_view text, unsigned* major, unsigned* minor) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  auto parse = [](std::string_view digits, unsigned* value) {
    unsigned v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9' || v > 100000000) return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    *value = v;
    return true;
  };
  return parse(text.substr(0, colon), major) && parse(text.substr(colon + 1), minor);
}

// One mountinfo line: id parent major:minor root mount-point options [optional fields...] - type
// source super-options. Lines that do not have this shape are skipped.
bool ParseMountinfoLine(std::string_view line, Mount* mount) {
  std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() < 10) return false;
  auto separator = std::find(fields.begin() + 6, fields.end(), "-");
  if (fields.end() - separator < 3) return false;
  if (!ParseDeviceNumber(fields[2], &mount->major, &mount->minor)) return false;
  mount->root = UnescapeOctal(fields[3]);
  mount->mount_point = UnescapeOctal(fields[4]);
  return !mount->mount_point.empty();
}

// The mounts that can be seen: of several mounts on one mount point only the last, which hides
// the others.
std::vector<Mount> ReadVisibleMounts(const fs::path& mountinfo) {
  std::ifstream in(mountinfo);
  std::vector<Mount> mounts;
  std::map<std::string, size_t> top;  // mount point -> index of its last mount
  std::string line;
  while (std::getline(in, line)) {
    Mount mount;
    if (!ParseMountinfoLine(line, &mount)) continue;
    top[mount.mount_point] = mounts.size();
    mounts.push_back(std::move(mount));
  }
  std::vector<Mount> visible;
  for (size_t i = 0; i < mounts.size(); ++i) {
    if (top[mounts[i].mount_point] == i) visible.push_back(std::move(mounts[i]));
  }
  return visible;
}

std::string ReadFirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Whether a block device is removable media: the disk's removable flag, or an SD/MMC card (whose
// flag is 0 on card slots) other than a soldered eMMC chip, which its card reports as type "MMC". A partition's flag
// lives on its parent disk. Sets *name to the device's kernel name (sdb1, mmcblk0p1).
bool IsRemovableMedia(const fs::path& sysfs, unsigned major, unsigned minor, std::string* name) {
  std::error_code ec;
  const fs::path link = sysfs / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
  const fs::path device = fs::canonical(link, ec);
  if (ec) return false;
  *name = device.filename().string();
  if (StartsWith(*name, "loop")) return false;
  const fs::path disk = fs::exists(device / "partition", ec) ? device.parent_path() : device;
  if (ReadFirstLine(disk / "removable") == "1") return true;
  if (!StartsWith(disk.filename().string(), "mmcblk")) return false;         // not the MMC block driver's
  return ReadFirstLine(disk.parent_path().parent_path() / "type") != "MMC";  // <card>/block/mmcblkN
}

bool RootIsReadable(const std::string& mount_point) {
  struct statvfs st;
  return ::statvfs(mount_point.c_str(), &st) == 0 && ::access(mount_point.c_str(), R_OK | X_OK) == 0;
}

// The label whose by-label link points at the device node; empty when none does.
std::string LabelOf(const fs::path& by_label, const std::string& device_name) {
  std::error_code ec;
  std::vector<fs::path> links;
  for (fs::directory_iterator it(by_label, ec), end; !ec && it != end; it.increment(ec)) links.push_back(it->path());
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    const fs::path target = fs::read_symlink(link, ec);
    if (!ec && target.lexically_normal().filename() == device_name) return UnescapeUdev(link.filename().string());
  }
  return std::string();
}

}  // namespace

std::vector<RemovableVolume> ListRemovableVolumes(const DriveSources& sources) {
  struct Candidate {
    Mount mount;
    std::string device_name;
  };
  std::vector<Candidate> candidates;
  for (Mount& mount : ReadVisibleMounts(sources.mountinfo)) {
    // Major 0 is no block device at all: virtual and network file systems.
    if (mount.major == 0 || mount.root != "/") continue;
    std::string name;
    if (!IsRemovableMedia(sources.sysfs, mount.major, mount.minor, &name)) continue;
    if (!RootIsReadable(mount.mount_point)) continue;
    candidates.push_back({std::move(mount), std::move(name)});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.mount.mount_point < b.mount.mount_point; });

  std::vector<RemovableVolume> volumes;
  std::set<std::pair<unsigned, unsigned>> listed;  // a device mounted twice is listed once
  for (const Candidate& c : candidates) {
    if (!listed.insert({c.mount.major, c.mount.minor}).second) continue;
    volumes.push_back({fs::path(c.mount.mount_point), LabelOf(sources.by_label, c.device_name)});
  }
  return volumes;
}

}  // namespace platform
