// The main of test programs that can run whole under another locale: with ULVENOR_TEST_LOCALE set
// to one of the tests' own locales, every test runs under that locale's case and character rules,
// as the program does after setlocale. System messages stay in English, which the tests compare
// against.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "tests/support/test_locale.h"

int main(int argc, char** argv) {
  if (const char* name = std::getenv("ULVENOR_TEST_LOCALE"); name != nullptr && name[0] != '\0') {
    ::setenv("LOCPATH", test_support::TestLocPath().c_str(), 1);
    if (std::setlocale(LC_ALL, name) == nullptr) {
      std::fprintf(stderr, "cannot switch to the locale %s\n", name);
      return 2;
    }
    std::setlocale(LC_MESSAGES, "C");
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
