// A file system that the drive list shows unmounted is mounted when the user goes on with it.
#ifndef ULVENOR_WIZARD_MOUNTFORSEARCH_H_
#define ULVENOR_WIZARD_MOUNTFORSEARCH_H_

#include <filesystem>
#include <functional>
#include <string>

#include "catalogue/logfn.h"
#include "platform/platform.h"

namespace wizard {

using MountFn = std::function<bool(const platform::RemovableVolume&, std::filesystem::path*, std::string*)>;

// Mounts `volume` through `mount` and logs the outcome; answers the mount point, or an empty path
// (nothing to search) when the mount was refused or failed. Any thread.
std::filesystem::path MountForSearch(const platform::RemovableVolume& volume, const MountFn& mount,
                                     const updatelist::LogFn& log);

}  // namespace wizard

#endif  // ULVENOR_WIZARD_MOUNTFORSEARCH_H_
