// A fresh folder per test under the build tree (never the machine's temp folder), and whole-file
// reads and writes. Each test target defines ULVENOR_TEST_SCRATCH as its scratch root.
#ifndef ULVENOR_TESTS_SUPPORT_SCRATCH_DIR_H_
#define ULVENOR_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

// The running test's folder, emptied; a row label keeps the rows of a table apart.
inline std::filesystem::path ScratchDir(const std::string& row = "") {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + (row.empty() ? "" : "." + row);
  for (char& c : name) {
    if (c == '/' || c == ' ') c = '_';
  }
  std::filesystem::path dir = std::filesystem::path(ULVENOR_TEST_SCRATCH) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_SCRATCH_DIR_H_
