// The entries of the device page's drive list: one per removable volume, its root kept beside the
// text so that nothing has to be parsed back out of what the user sees.
#ifndef ULVENOR_DEVICE_DRIVELIST_H_
#define ULVENOR_DEVICE_DRIVELIST_H_

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/disk_service.h"
#include "platform/drives/drives.h"

namespace checkutils {

struct DriveEntry {
  std::string text;            // UTF-8, as shown in the list
  std::filesystem::path root;  // empty while not mounted
  std::string root_text = {};  // the start of `text` that shows the root (or the device)
  // A file system of the desktop's disk service: its device, and while it is not mounted what
  // platform::MountVolume takes.
  platform::RemovableVolume volume = {};
};

// `text` as ulvenor::PrintableText shows it: each control character (U+0000 to U+001F, U+007F,
// U+0080 to U+009F), line or paragraph separator and byte that is not valid UTF-8 as '?', so that a
// label or mount point can neither break nor steer the line it is shown on.
std::string ShownText(std::string_view text);

// root + " (" + label + ")", or root + " (Съемный диск)" when the label is empty; both shown
// through ShownText.
std::string DriveEntryText(const std::string& root, const std::string& label);

// The removable volumes that hold a readable medium, in display order. Drives that did not answer
// in time are left out and named in `unanswered` when given.
std::vector<DriveEntry> ListDriveEntries(const platform::DriveSources& sources = {},
                                         std::vector<std::filesystem::path>* unanswered = nullptr);
// The same with the desktop's disk service where it runs (platform::ListDesktopVolumes): a file
// system it shows unmounted is an entry too, named by its device in place of a root.
std::vector<DriveEntry> ListDriveEntries(const platform::DiskService* service,
                                         const platform::DriveSources& sources = {},
                                         std::vector<std::filesystem::path>* unanswered = nullptr);

// The entry's text for a space `available` wide, as `width` measures UTF-8 text: the whole text when
// it fits; else shortened with "…" inside the root and inside the label, never across the two, so
// that the start of the root and the end of the label stay readable. The root gives way first, in
// its middle, down to its first few characters: "/run/user/1…e3a1/SD Card (SD Card)", "/run/u… (SD
// Card)"; then the label, in its middle with more of its end kept: "/run/u… (Inte…ge (NAVI))".
std::string FittedEntryText(const DriveEntry& entry, const std::function<int(const std::string&)>& width,
                            int available);

}  // namespace checkutils

#endif  // ULVENOR_DEVICE_DRIVELIST_H_
