#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace {

// Sets or clears $TMPDIR for one scope and puts back what was there.
class TmpdirOverride {
 public:
  explicit TmpdirOverride(const char* value) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    if (value != nullptr) {
      ::setenv("TMPDIR", value, 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ~TmpdirOverride() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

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
    TmpdirOverride env(c.tmpdir);
    EXPECT_EQ(platform::TempDir(), c.expected);
  }
}

}  // namespace
