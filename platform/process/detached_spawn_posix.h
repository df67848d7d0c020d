// Starting a program that runs beside this one, ended and reaped by its caller's own rules (the
// file helper, the desktop's link opener): it gets `input` as its standard input (-1: /dev/null),
// /dev/null as its standard output, and as its standard error too unless `keep_error` (then ours:
// a sanitizer build's reports of the file helper reach the tests' output), and no other descriptor
// of ours (the run log, its lock, a watcher's lines stay ours); it takes the stop signals as a
// program does, in a session of its own, so that a terminal's Ctrl+C is ours to answer. Linux only
// (posix_spawn).
#ifndef ULVENOR_PLATFORM_DETACHED_SPAWN_POSIX_H_
#define ULVENOR_PLATFORM_DETACHED_SPAWN_POSIX_H_

#include <sys/types.h>

namespace platform {

// 0 with *pid set, or the error number. `search_path`: `program` is looked up in PATH.
int SpawnDetached(const char* program, char* const argv[], char* const envp[], int input, bool keep_error,
                  bool search_path, pid_t* pid);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_DETACHED_SPAWN_POSIX_H_
