// A fresh folder per test under the build tree (never the machine's temp folder).
#ifndef ULVENOR_TESTS_DEVICE_SCRATCH_DIR_H_
#define ULVENOR_TESTS_DEVICE_SCRATCH_DIR_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

inline std::filesystem::path ScratchDir() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::filesystem::path dir = std::filesystem::path(ULVENOR_DEVICE_SCRATCH) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

#endif  // ULVENOR_TESTS_DEVICE_SCRATCH_DIR_H_
