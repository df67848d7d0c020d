// The user's temp folder (run log, downloaded catalogue). Linux: tempdir_posix.cpp.
#ifndef ULVENOR_PLATFORM_TEMPDIR_H_
#define ULVENOR_PLATFORM_TEMPDIR_H_

#include <string>

namespace platform {

// The user's temp folder, ending with a separator. Linux: $TMPDIR when set and absolute; else the
// user's own: $XDG_RUNTIME_DIR when set and a folder of the user's alone, else /tmp/ulvenor-<uid>
// (created mode 0700; when another user or a link holds that name, a /tmp/ulvenor-<uid>-XXXXXX of
// the user's own instead: the one an earlier run made when it is still a real folder of the user's,
// mode 0700, else a fresh one).
std::string TempDir();

}  // namespace platform

#endif  // ULVENOR_PLATFORM_TEMPDIR_H_
