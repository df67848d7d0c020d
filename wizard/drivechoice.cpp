/*
 * Matches drive entries across listings by a byte key, falling back to the device.
 */
#include "wizard/drivechoice.h"

namespace wizard {

QByteArray EntryKey(const checkutils::DriveEntry& entry) {
  return QByteArray::fromStdString(entry.volume.mounted ? entry.root.native() : entry.volume.device);
}

int FindSameDrive(const std::vector<checkutils::DriveEntry>& drives, const checkutils::DriveEntry& chosen) {
  const QByteArray key = EntryKey(chosen);
  for (size_t i = 0; i < drives.size(); ++i) {
    if (EntryKey(drives[i]) == key) return static_cast<int>(i);
  }
  // Without this, an entry lacking a device would match any other such entry on the empty string.
  if (chosen.volume.device.empty()) return -1;  // no device to know it by (an MTP storage)
  for (size_t i = 0; i < drives.size(); ++i) {
    if (drives[i].volume.device == chosen.volume.device) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace wizard
