#include "device/drivelist.h"

namespace checkutils {

std::string DriveEntryText(const std::string& root, const std::string& label) {
  if (label.empty()) return root + " (Съемный диск)";
  return root + " (" + label + ")";
}

namespace {

std::vector<DriveEntry> Entries(const std::vector<platform::RemovableVolume>& volumes) {
  std::vector<DriveEntry> entries;
  for (const platform::RemovableVolume& volume : volumes) {
    entries.push_back(
        {DriveEntryText(volume.mounted ? volume.root.string() : volume.device, volume.label), volume.root, volume});
  }
  return entries;
}

}  // namespace

std::vector<DriveEntry> ListDriveEntries(const platform::DriveSources& sources) {
  return Entries(platform::ListRemovableVolumes(sources));
}

std::vector<DriveEntry> ListDriveEntries(const platform::DiskService* service, const platform::DriveSources& sources) {
  return Entries(platform::ListDesktopVolumes(service, sources));
}

}  // namespace checkutils
