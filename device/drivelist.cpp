#include "device/drivelist.h"

namespace checkutils {

std::string DriveEntryText(const std::string& root, const std::string& label) {
  if (label.empty()) return root + " (Съемный диск)";
  return root + " (" + label + ")";
}

std::vector<DriveEntry> ListDriveEntries(const platform::DriveSources& sources,
                                         std::vector<std::filesystem::path>* unanswered) {
  std::vector<DriveEntry> entries;
  for (const platform::RemovableVolume& volume : platform::ListRemovableVolumes(sources, unanswered)) {
    entries.push_back({DriveEntryText(volume.root.string(), volume.label), volume.root});
  }
  return entries;
}

}  // namespace checkutils
