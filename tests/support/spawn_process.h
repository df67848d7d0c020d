// Starting the tests' peer processes (a bus daemon, a python3-dbusmock stand-in) with an
// environment of the test's choosing.
#ifndef ULVENOR_TESTS_SUPPORT_SPAWN_PROCESS_H_
#define ULVENOR_TESTS_SUPPORT_SPAWN_PROCESS_H_

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Starts `args` (args[0] an absolute path) with `env`; its standard output goes to `stdout_fd`
// (unless -1), its standard error to the file `log`. Throws when it cannot be started.
int SpawnProcess(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdout_fd,
                 const std::filesystem::path& log);

// Starts a D-Bus daemon of the test's own with the configuration file `config` and answers its
// address; *pid is set. Throws when it gives none.
std::string StartBusDaemon(const std::filesystem::path& config, const std::vector<std::string>& env,
                           const std::filesystem::path& log, int* pid);

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_SPAWN_PROCESS_H_
