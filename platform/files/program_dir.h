// Where the running program lies. Linux: program_dir_posix.cpp.
#ifndef ULVENOR_PLATFORM_PROGRAM_DIR_H_
#define ULVENOR_PLATFORM_PROGRAM_DIR_H_

#include <filesystem>

namespace platform {

// The folder of the running executable (not the current directory).
std::filesystem::path ExecutableDir();

}  // namespace platform

#endif  // ULVENOR_PLATFORM_PROGRAM_DIR_H_
