// Running a short program of the desktop's (its service manager's client) and waiting for its end,
// within a deadline. Linux: run_program_posix.cpp.
#ifndef ULVENOR_PLATFORM_RUN_PROGRAM_H_
#define ULVENOR_PLATFORM_RUN_PROGRAM_H_

#include <chrono>
#include <string>
#include <vector>

namespace platform {

// Runs `argv` (argv[0] looked up in PATH, no shell), its standard streams on /dev/null, and waits
// for its end at most `deadline`: a program still running then is killed and reaped. True when it
// ended with status 0; else *error says how it ended, in one line.
bool RunProgramWithin(const std::vector<std::string>& argv, std::chrono::milliseconds deadline, std::string* error);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_RUN_PROGRAM_H_
