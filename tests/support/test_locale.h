// Switching a test to one of the locales compiled into the build tree (tests/support/make_locale).
// The machine's own locales stay reachable (C.UTF-8), after the private folder.
#ifndef ULVENOR_TESTS_SUPPORT_TEST_LOCALE_H_
#define ULVENOR_TESTS_SUPPORT_TEST_LOCALE_H_

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace test_support {

// Locales whose case rules for 'i' and 'I' are not ASCII's: under them toupper('i') is a dotted
// capital I (single-byte code sets) or 'i' itself (UTF-8), and tolower('I') a dotless i.
inline const std::vector<std::string>& TurkicLocales() {
  static const std::vector<std::string> names = {"tr_TR.UTF-8",  "tr_TR.ISO-8859-9", "az_AZ.UTF-8",
                                                 "crh_UA.UTF-8", "ku_TR.UTF-8",      "tt_RU.UTF-8@iqtelif"};
  return names;
}

// LOCPATH as the tests set it, also for the child processes they start.
inline std::string TestLocPath() { return std::string(ULVENOR_TEST_LOCPATH) + ":/usr/lib/locale"; }

// Sets `category` of the process locale to `name` for its lifetime and puts the old one back. The
// process is single-threaded while a test runs, so the global locale is the test's own.
class ScopedLocale {
 public:
  ScopedLocale(int category, const std::string& name) : category_(category) {
    ::setenv("LOCPATH", TestLocPath().c_str(), 1);
    const char* old = std::setlocale(category, nullptr);
    old_ = old != nullptr ? old : "C";
    ok_ = std::setlocale(category, name.c_str()) != nullptr;
  }
  explicit ScopedLocale(const std::string& name) : ScopedLocale(LC_ALL, name) {}
  ~ScopedLocale() { std::setlocale(category_, old_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // False when the locale could not be loaded: the test must then fail, not pass vacuously.
  bool ok() const { return ok_; }

 private:
  int category_;
  std::string old_;
  bool ok_ = false;
};

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_TEST_LOCALE_H_
