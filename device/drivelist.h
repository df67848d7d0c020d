// The entries of the device page's drive list: one per removable volume, its root kept beside the
// text so that nothing has to be parsed back out of what the user sees.
#ifndef ULVENOR_DEVICE_DRIVELIST_H_
#define ULVENOR_DEVICE_DRIVELIST_H_

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace checkutils {

struct DriveEntry {
  std::string text;            // UTF-8, as shown in the list
  std::filesystem::path root;  // empty while not mounted
  // A file system of the desktop's disk service: its device, and while it is not mounted what
  // platform::MountVolume takes.
  platform::RemovableVolume volume = {};
};

// root + " (" + label + ")", or root + " (Съемный диск)" when the label is empty.
std::string DriveEntryText(const std::string& root, const std::string& label);

// The removable volumes that hold a readable medium, in display order.
std::vector<DriveEntry> ListDriveEntries(const platform::DriveSources& sources = {});
// The same with the desktop's disk service where it runs (platform::ListDesktopVolumes): a file
// system it shows unmounted is an entry too, named by its device in place of a root.
std::vector<DriveEntry> ListDriveEntries(const platform::DiskService* service,
                                         const platform::DriveSources& sources = {});

}  // namespace checkutils

#endif  // ULVENOR_DEVICE_DRIVELIST_H_
