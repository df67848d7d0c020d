// The rules of the drive lister over the bytes it reads, where the fixture machine does not reach
// every case: locale names, MTP folder names, udev's escapes, mount table lines, UTF-8 validity.
#include "platform/drives/drive_facts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives/drives.h"
#include "tests/support/env_guard.h"
#include "tests/support/test_locale.h"

namespace {

TEST(DriveFacts, UnescapeUdev) { EXPECT_EQ(platform::UnescapeUdev("NAVI\\x20X\\x2"), "NAVI X\\x2"); }

TEST(DriveFacts, LanguageOfALocaleName) {
  const std::pair<const char*, const char*> cases[] = {
      {"ru_RU.UTF-8", "ru"}, {"uk_UA.KOI8-U", "uk"}, {"be_BY@latin", "be"},
      {"de", "de"},          {"EN_us", "en"},        {"C", ""},
      {"POSIX", ""},         {"C.UTF-8", ""},        {"", ""},
      {"r1_RU", ""},
  };
  for (const auto& [name, language] : cases) EXPECT_EQ(platform::LocaleLanguage(name), language) << name;
}

// A label that is not UTF-8 is read in the OEM code page of the locale's language. Locale names
// and code page labels are ASCII: under Turkic locales 'I' must still lower to 'i' ("IT" is Italian).
TEST(DriveFacts, CodePageOfALabelUnderTurkicLocales) {
  struct Row {
    const char* locale_name;
    const char* bytes;
    const char* text;
  };
  const Row rows[] = {
      {"ru_RU.UTF-8", "\x8d\xa0\xa2\xa8", "\u041d\u0430\u0432\u0438"},  // CP866
      {"UK_UA.KOI8-U", "\x80", "\u0410"},                               // CP866
      {"BE_BY", "\x80", "\u0410"},                                      // CP866
      {"EN_US.ISO-8859-1", "\x9b", "\u00a2"},                           // CP437
      {"C", "\x9b", "\u00a2"},                                          // CP437
      {"IT_IT.UTF-8", "\x9b", "\u00f8"},                                // CP850
      {"tr_TR.ISO-8859-9", "\x9b", "\u00f8"},                           // CP850
      {"ru_RU.UTF-8", "Navi \u0130", "Navi \u0130"},                    // UTF-8 as it is
  };
  for (const std::string& name : test_support::TurkicLocales()) {
    test_support::ScopedLocale locale(name);
    ASSERT_TRUE(locale.ok()) << name;
    for (const Row& row : rows) {
      EXPECT_EQ(platform::DecodeVolumeLabel(row.bytes, platform::LocaleLanguage(row.locale_name)), row.text)
          << name << ": " << row.locale_name;
    }
  }
}

// The user's language as the C library chooses the messages locale: LC_ALL, LC_MESSAGES, LANG.
TEST(DriveFacts, UserLanguageFromTheEnvironment) {
  test_support::EnvGuard env;
  env.SetOrClear("LC_ALL", "uk_UA.UTF-8");
  env.SetOrClear("LC_MESSAGES", "be_BY.UTF-8");
  env.SetOrClear("LANG", "de_DE.UTF-8");
  EXPECT_EQ(platform::UserLanguage(), "uk");
  env.SetOrClear("LC_ALL", "");
  EXPECT_EQ(platform::UserLanguage(), "be");
  env.SetOrClear("LC_MESSAGES", nullptr);
  EXPECT_EQ(platform::UserLanguage(), "de");
  env.SetOrClear("LANG", nullptr);
  EXPECT_EQ(platform::UserLanguage(), "");
}

TEST(DriveFacts, MtpDeviceName) {
  EXPECT_EQ(platform::MtpDeviceName("mtp:host=Garmin_Drive_52_0000e3a1"), "Garmin Drive 52");
  EXPECT_EQ(platform::MtpDeviceName("mtp:host=Garmin_DriveSmart%2066_0000ff02"), "Garmin DriveSmart 66");
  EXPECT_EQ(platform::MtpDeviceName("mtp:host=Navi"), "Navi");
  EXPECT_EQ(platform::MtpDeviceName("gphoto2:host=Canon_EOS_1234"), "");
  EXPECT_EQ(platform::MtpDeviceName("smb-share:server=nas,share=maps"), "");
}

TEST(DriveFacts, MountinfoLine) {
  platform::MountEntry m;
  ASSERT_TRUE(platform::ParseMountinfoLine(
      "36 35 98:0 /mnt1 /mnt/my\\040stick rw,noatime master:1 shared:2 - fuse.gvfsd-fuse gvfsd-fuse rw", &m));
  EXPECT_EQ(m.major, 98u);
  EXPECT_EQ(m.minor, 0u);
  EXPECT_EQ(m.root, "/mnt1");
  EXPECT_EQ(m.mount_point, "/mnt/my stick");
  EXPECT_EQ(m.type, "fuse.gvfsd-fuse");
  EXPECT_FALSE(platform::ParseMountinfoLine("36 35 98:0 / /mnt rw - vfat", &m));  // no source
  EXPECT_FALSE(platform::ParseMountinfoLine("36 35 x:0 / /mnt rw shared:1 - vfat /dev/x rw", &m));
}

}  // namespace
