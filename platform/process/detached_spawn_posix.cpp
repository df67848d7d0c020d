/*
 * Starts a program as a child in a session of its own, with posix_spawn or posix_spawnp. Its stdin
 * comes from a given descriptor or from /dev/null, stdout goes to /dev/null, and stderr goes there
 * too unless it is kept. Descriptors from 3 up are closed.
 */
#include "platform/process/detached_spawn_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <initializer_list>

namespace platform {

// Returns posix_spawn's result: 0 with the child's id in *pid, else an error number. An input
// below zero means stdin reads /dev/null.
int SpawnDetached(const char* program, char* const argv[], char* const envp[], int input, bool keep_error,
                  bool search_path, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  if (input >= 0) {
    ::posix_spawn_file_actions_adddup2(&actions, input, 0);
  } else {
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!keep_error) ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The program's threads block the stop signals; the child must not inherit that.
  sigset_t none;
  // An empty mask unblocks every signal in the child, and the listed signals get their default
  // action even where the parent ignores them.
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  // search_path looks the program up in PATH.
  const int r = search_path ? ::posix_spawnp(pid, program, &actions, &attributes, argv, envp)
                            : ::posix_spawn(pid, program, &actions, &attributes, argv, envp);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  return r;
}

}  // namespace platform
