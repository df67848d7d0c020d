// The file source the file helper serves: the machine's own, with every path resolved beneath the
// mount that holds it, so that a link on a drive never leads off the drive (a stick's
// Garmin/gmapsupp.img -> /home/user/secret is not read). Linux: confined_files_posix.cpp.
#ifndef ULVENOR_PLATFORM_FILES_CONFINED_FILES_H_
#define ULVENOR_PLATFORM_FILES_CONFINED_FILES_H_

#include "platform/files/files.h"

namespace platform {

// Answers as FileSource::System() does, except that a path whose resolution would leave the mount
// it starts on (a link to elsewhere, "..") fails with EXDEV, and a link to a process's own files
// (/proc/self/fd/...) with ELOOP. The label is asked as System() asks it.
FileSource& ConfinedFiles();

}  // namespace platform

#endif  // ULVENOR_PLATFORM_FILES_CONFINED_FILES_H_
