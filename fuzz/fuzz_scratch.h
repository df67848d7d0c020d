// The folder a fuzz target writes its files in, one per process, removed when it ends (not when it
// crashes: libFuzzer then leaves at once): under TMPDIR
// when set, else in memory (/dev/shm) where there is such a folder, else /tmp. On a disk, ext4
// flushes a file emptied and written again when it is closed, so every input would wait for the
// disk.
#ifndef ULVENOR_FUZZ_FUZZ_SCRATCH_H_
#define ULVENOR_FUZZ_FUZZ_SCRATCH_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_scratch {

inline const std::filesystem::path& Folder() {
  // Never destroyed: the removal at exit runs after the destructors of statics made later.
  static const std::filesystem::path* const folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::error_code ec;
    const std::string base = tmp && *tmp == '/'                              ? tmp
                             : std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm"
                                                                             : "/tmp";
    std::string pattern = base + "/ulvenor_fuzz.XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    return new std::filesystem::path(pattern);
  }();
  return *folder;
}

}  // namespace fuzz_scratch

#endif  // ULVENOR_FUZZ_FUZZ_SCRATCH_H_
