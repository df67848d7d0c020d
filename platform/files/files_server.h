// The file helper's side of FileSource::Abandonable: the loop that makes the file-system calls that
// may wait for good on a drive, in a process the program can give up on. Linux: files_server_posix.cpp.
#ifndef ULVENOR_PLATFORM_FILES_FILES_SERVER_H_
#define ULVENOR_PLATFORM_FILES_FILES_SERVER_H_

namespace platform {

// Serves the requests that arrive on `fd` (a socket) until the program closes its end (0) or sends a
// malformed request (1); answers the process's exit status.
int ServeFiles(int fd);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_FILES_FILES_SERVER_H_
