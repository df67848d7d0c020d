// A run log line built from outside text (a server's status line, a catalogue text) is bounded: the
// message is cut at 1 KiB, at a character's start, and ends in "..." in the log's codeset.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/runlog.h"
#include "tests/support/test_util.h"

namespace {

struct BoundCase {
  const char* name;
  const char* codeset;
  std::string message;
  std::string expected;  // the file's bytes
};

std::string Letters(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "ж";
  return out;
}

TEST(RunLog, MessagesAreCutAtOneKilobyte) {
  const BoundCase cases[] = {
      {"long", "UTF-8", std::string(90000, 'x'), "9:05:07 " + std::string(1024, 'x') + "...\r\n"},
      {"exactly the bound", "UTF-8", std::string(1024, 'y'), "9:05:07 " + std::string(1024, 'y') + "\r\n"},
      {"cut at a character's start", "UTF-8", "z" + Letters(1000), "9:05:07 z" + Letters(511) + "...\r\n"},
      {"CP1251 log", "CP1251", "z" + Letters(1000),
       "9:05:07 z" + test_support::Cp1251(std::u32string(511, U'ж')) + "...\r\n"},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = test_support::ScratchDir(c.name);
    core::RunLogOptions o;
    o.dir = dir.string() + "/";
    o.codeset = c.codeset;
    o.clock = [] { return std::string("9:05:07"); };
    core::RunLog log;
    log.OpenLog(o);
    log.WriteLog(c.message);
    log.CloseLog();
    EXPECT_EQ(test_support::ReadFile(dir / "Ulvenor.log"), c.expected);
  }
}

}  // namespace
