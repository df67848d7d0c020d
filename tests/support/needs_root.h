// Tests that need root (to give a file to another user, to run the check as one): skipped when the
// tests run as a user, but failed under CI (CI=true), which runs them as root, so that a fault there
// never passes as a skip.
#ifndef ULVENOR_TESTS_SUPPORT_NEEDS_ROOT_H_
#define ULVENOR_TESTS_SUPPORT_NEEDS_ROOT_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace test_support {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace test_support

// At the start of a test: skips it (fails it under CI=true) unless it runs as root.
#define ULVENOR_NEEDS_ROOT(why)                                                  \
  do {                                                                           \
    if (::geteuid() != 0) {                                                      \
      if (test_support::InCi()) FAIL() << "needs root under CI=true, " << (why); \
      GTEST_SKIP() << "needs root, " << (why);                                   \
    }                                                                            \
  } while (false)

#endif  // ULVENOR_TESTS_SUPPORT_NEEDS_ROOT_H_
