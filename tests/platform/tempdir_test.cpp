/*
 * Checks that TempDir() uses TMPDIR only when it is absolute, adds a missing trailing slash, and
 * otherwise falls back to /tmp/.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/env_guard.h"

namespace {

struct TempDirCase {
  const char* tmpdir;  // nullptr: not set
  const char* expected;
};

TEST(TempDir, FromTmpdirWhenAbsoluteElseTmp) {
  const TempDirCase cases[] = {
      {nullptr, "/tmp/"},
      {"", "/tmp/"},
      {"relative/dir", "/tmp/"},
      {"./dir", "/tmp/"},
      {"/var/cache/ulv", "/var/cache/ulv/"},
      {"/var/cache/ulv/", "/var/cache/ulv/"},
      {"/", "/"},
  };
  for (const TempDirCase& c : cases) {
    SCOPED_TRACE(c.tmpdir == nullptr ? "TMPDIR unset" : std::string("TMPDIR=\"") + c.tmpdir + "\"");
    // A fresh guard for each case restores TMPDIR before the next case.
    test_support::EnvGuard env;
    env.SetOrClear("TMPDIR", c.tmpdir);
    EXPECT_EQ(platform::TempDir(), c.expected);
  }
}

}  // namespace
