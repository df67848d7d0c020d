// A catalogue the loader must refuse, loaded over a table that holds an earlier record.
#ifndef ULVENOR_TESTS_CATALOGUE_REFUSAL_H_
#define ULVENOR_TESTS_CATALOGUE_REFUSAL_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/loader.h"
#include "common/error.h"
#include "records.h"
#include "scratch_dir.h"

namespace catalogue_test {

// Writes `bytes` to `path` and loads it: answers the error's message (a failure when none is
// raised), and checks that the table and the log are left as they were.
inline std::string RefusalOf(const std::string& bytes, const std::filesystem::path& path) {
  WriteBytes(path, bytes);
  const std::vector<updatelist::TUpdateRec> before = {{42, "old", "1", "u", "i"}};
  std::vector<updatelist::TUpdateRec> list = before;
  LogLines log;
  std::string message;
  try {
    updatelist::LoadUpdateList(path, list, log.fn());
    ADD_FAILURE() << "no error raised";
  } catch (const ulvenor::Error& e) {
    message = e.what();
  }
  EXPECT_EQ(list, before);
  EXPECT_EQ(log.lines, std::vector<std::string>{"XML loaded."});
  return message;
}

}  // namespace catalogue_test

#endif  // ULVENOR_TESTS_CATALOGUE_REFUSAL_H_
