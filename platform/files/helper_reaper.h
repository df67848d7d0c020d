// The file helpers given up on (FileSource::Abandonable): each is killed and reaped the moment it
// ends, by a thread that waits on their process descriptors, so that none is left a zombie between
// two checks. One that does not end at once after the kill is stuck in a call the drive never
// answers (a FUSE daemon holds it until it answers or is unmounted): it is held, with the drive it
// is stuck in, until it ends. Linux: helper_reaper_posix.cpp.
#ifndef ULVENOR_PLATFORM_FILES_HELPER_REAPER_H_
#define ULVENOR_PLATFORM_FILES_HELPER_REAPER_H_

#include <sys/types.h>

#include <chrono>
#include <string>

namespace platform {

// Kills the helper `pid` and gives it `grace` to end, then reaps it; `on_end` is given its wait
// status whenever it ends. True when it did not end within the grace: it is then held as stuck in
// `drive` (a key of the mount it was asked about; empty: none known) and reaped by the thread.
bool KillHelper(pid_t pid, const std::string& drive, std::chrono::milliseconds grace, void (*on_end)(int status));

// Whether a helper is held stuck in `drive` (not empty).
bool HelperStuckIn(const std::string& drive);

// The helpers held, stuck in their drives.
int StuckHelperCount();

}  // namespace platform

#endif  // ULVENOR_PLATFORM_FILES_HELPER_REAPER_H_
