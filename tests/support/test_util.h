// Small helpers of the platform and core tests: a scratch folder per test, whole-file reads and
// writes, a child process, and a writer of Windows-1251 bytes.
#ifndef ULVENOR_TESTS_SUPPORT_TEST_UTIL_H_
#define ULVENOR_TESTS_SUPPORT_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "tests/support/scratch_dir.h"

namespace test_support {

inline std::string ReadFile(const std::filesystem::path& path) { return test_support::ReadBytes(path); }
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  test_support::WriteBytes(path, bytes);
}

// Runs `body` in a forked child and answers its exit code, or -1 when it did not exit normally. The
// child leaves by _exit, so no destructor of the parent's objects runs twice.
inline int RunInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Windows-1251 bytes of `text`, for ASCII and the Russian alphabet; anything else fails the test.
inline std::string Cp1251(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c >= U'А' && c <= U'я') {
      out += static_cast<char>(0xC0 + (c - U'А'));
    } else if (c == U'Ё') {
      out += '\xA8';
    } else if (c == U'ё') {
      out += '\xB8';
    } else {
      ADD_FAILURE() << "no Windows-1251 byte known for U+" << std::hex << static_cast<unsigned>(c);
    }
  }
  return out;
}

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_TEST_UTIL_H_
