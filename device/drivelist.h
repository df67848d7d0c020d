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
  std::string text;  // UTF-8, as shown in the list
  std::filesystem::path root;
};

// root + " (" + label + ")", or root + " (Съемный диск)" when the label is empty.
std::string DriveEntryText(const std::string& root, const std::string& label);

// The removable volumes that hold a readable medium, in display order. Drives that did not answer
// in time are left out and named in `unanswered` when given.
std::vector<DriveEntry> ListDriveEntries(const platform::DriveSources& sources = {},
                                         std::vector<std::filesystem::path>* unanswered = nullptr);

}  // namespace checkutils

#endif  // ULVENOR_DEVICE_DRIVELIST_H_
