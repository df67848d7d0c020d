// The folder of the running program on Linux: /proc/self/exe.
#include <system_error>

#include "platform/files/program_dir.h"

namespace platform {

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace platform
