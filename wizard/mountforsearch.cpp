/*
 * Mounts a volume through the given function, logs the outcome, and answers the mount point, or an
 * empty path when the mount fails.
 */
#include "wizard/mountforsearch.h"

namespace wizard {

std::filesystem::path MountForSearch(const platform::RemovableVolume& volume, const MountFn& mount,
                                     const updatelist::LogFn& log) {
  std::filesystem::path point;
  // The reason logged when `mount` is empty and so never called.
  std::string error = "no disk service";
  const std::string device = platform::PathText(volume.device);
  if (mount && mount(volume, &point, &error)) {
    if (log) log("Mounted " + device + " at " + platform::PathText(point));
    return point;
  }
  if (log) log("Mount of " + device + " failed: " + error);
  return std::filesystem::path();
}

}  // namespace wizard
