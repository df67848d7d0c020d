// A machine's disks for the drive lister, laid out as fixture trees (the navigator a test needs
// cannot be plugged into this machine).
#ifndef ULVENOR_TESTS_DEVICE_FIXTURE_MACHINE_H_
#define ULVENOR_TESTS_DEVICE_FIXTURE_MACHINE_H_

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/drives/drive_facts.h"
#include "platform/drives/drives.h"

namespace fixture_machine_detail {
inline void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}
}  // namespace fixture_machine_detail

// A machine's view of its disks, laid out as the kernel and udev show it: a mount table, the sysfs
// block devices reached through /sys/dev/block/<major>:<minor>, udev's labels, the by-label links,
// and the labels the mounted file systems state of themselves.
class FixtureMachine {
 public:
  explicit FixtureMachine(const std::filesystem::path& base) : base_(base) {
    sources_.mountinfo = base / "proc/self/mountinfo";
    sources_.sysfs = base / "sys";
    sources_.by_label = base / "dev/disk/by-label";
    sources_.language = "en";
    // The machine's own file systems have labels of their own: the fixture states only its own.
    sources_.file_system_label = [labels = fs_labels_](const std::filesystem::path& mount_point, unsigned, unsigned) {
      auto it = labels->find(mount_point.string());
      return it == labels->end() ? std::string() : it->second;
    };
    // udev's labels are the fixture's own too: the machine's udev knows other devices by these numbers.
    sources_.udev_label = [labels = udev_labels_](unsigned major, unsigned minor) {
      auto it = labels->find(std::to_string(major) + ":" + std::to_string(minor));
      return it == labels->end() ? std::string() : platform::UnescapeUdev(it->second);
    };
    std::filesystem::create_directories(sources_.sysfs / "dev/block");
    std::filesystem::create_directories(sources_.by_label);
  }

  // `device_path` is the device's folder under sys/devices; a partition sits inside its disk's.
  void AddBlockDevice(const std::string& number, const std::string& device_path, const char* disk_removable) {
    const std::filesystem::path device = sources_.sysfs / "devices" / device_path;
    const bool partition = device.parent_path().parent_path().filename() == "block";
    const std::filesystem::path disk = partition ? device.parent_path() : device;
    std::filesystem::create_directories(device);
    if (partition) fixture_machine_detail::WriteText(device / "partition", "1\n");
    fixture_machine_detail::WriteText(disk / "removable", std::string(disk_removable) + "\n");
    std::filesystem::create_directory_symlink("../../devices/" + device_path, sources_.sysfs / "dev/block" / number);
  }

  void AddLabel(const std::string& escaped_label, const std::string& device_name) {
    std::filesystem::create_symlink("../../" + device_name, sources_.by_label / escaped_label);
  }

  // udev's label of a device, as udev escapes it (ID_FS_LABEL_ENC).
  void AddUdevLabel(const std::string& number, const std::string& escaped_label) {
    (*udev_labels_)[number] = escaped_label;
  }

  // The label the file system mounted at `mount_point` (under the base) states of itself.
  void AddFileSystemLabel(const std::string& mount_point, const std::string& raw_label) {
    (*fs_labels_)[At(mount_point)] = raw_label;
  }

  void SetLanguage(const std::string& language) { sources_.language = language; }

  // `mount_point` is under the base; the line carries it with the kernel's octal escapes.
  void AddMount(const std::string& number, const std::string& root, const std::string& mount_point,
                const std::string& type, bool create = true) {
    if (create) std::filesystem::create_directories(base_ / mount_point);
    const std::string escaped = Escaped(mount_point);
    const std::string id = std::to_string(++id_);
    mountinfo_ += id + " 1 " + number + " " + root + " " + escaped + " rw,nosuid,nodev,relatime shared:" + id + " - " +
                  type + " /dev/x rw\n";
    fixture_machine_detail::WriteText(sources_.mountinfo, mountinfo_);
  }

  // The mounts on `mount_point` (under the base) go from the mount table, as at an unmount.
  void RemoveMount(const std::string& mount_point) {
    const std::string escaped = Escaped(mount_point);
    std::string kept;
    size_t start = 0;
    while (start < mountinfo_.size()) {
      const size_t end = mountinfo_.find('\n', start) + 1;
      const std::string line = mountinfo_.substr(start, end - start);
      if (line.find(" " + escaped + " ") == std::string::npos) kept += line;
      start = end;
    }
    mountinfo_ = kept;
    fixture_machine_detail::WriteText(sources_.mountinfo, mountinfo_);
  }

  const platform::DriveSources& sources() const { return sources_; }
  std::string At(const std::string& mount_point) const { return (base_ / mount_point).string(); }

 private:
  std::string Escaped(const std::string& mount_point) const {
    std::string escaped;
    for (char c : (base_ / mount_point).string()) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    return escaped;
  }

  std::filesystem::path base_;
  platform::DriveSources sources_;
  std::string mountinfo_;
  int id_ = 20;
  std::shared_ptr<std::map<std::string, std::string>> fs_labels_ =
      std::make_shared<std::map<std::string, std::string>>();
  std::shared_ptr<std::map<std::string, std::string>> udev_labels_ =
      std::make_shared<std::map<std::string, std::string>>();
};

#endif  // ULVENOR_TESTS_DEVICE_FIXTURE_MACHINE_H_
