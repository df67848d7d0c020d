// The rules of the drive lister over the bytes it reads, where the fixture machine does not reach
// every case: locale names, MTP folder names, udev's escapes, mount table lines, UTF-8 validity.
#include "platform/drive_facts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Sets locale variables for one test and puts the old values back afterwards.
class LocaleEnv {
 public:
  LocaleEnv() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~LocaleEnv() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      saved_[i] ? (void)::setenv(kNames[i], saved_[i]->c_str(), 1) : (void)::unsetenv(kNames[i]);
    }
  }
  void Set(const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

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

// The user's language as the C library chooses the messages locale: LC_ALL, LC_MESSAGES, LANG.
TEST(DriveFacts, UserLanguageFromTheEnvironment) {
  LocaleEnv env;
  env.Set("LC_ALL", "uk_UA.UTF-8");
  env.Set("LC_MESSAGES", "be_BY.UTF-8");
  env.Set("LANG", "de_DE.UTF-8");
  EXPECT_EQ(platform::UserLanguage(), "uk");
  env.Set("LC_ALL", "");
  EXPECT_EQ(platform::UserLanguage(), "be");
  env.Set("LC_MESSAGES", nullptr);
  EXPECT_EQ(platform::UserLanguage(), "de");
  env.Set("LANG", nullptr);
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

TEST(DriveFacts, Utf8Validity) {
  EXPECT_TRUE(platform::IsValidUtf8("NAVI \xd0\x9d\xd0\x90 \xf0\x9f\x97\xba"));
  for (const char* bad : {"\x8d\xa0", "\xc0\xae", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xd0"}) {
    EXPECT_FALSE(platform::IsValidUtf8(bad)) << bad;
  }
}

}  // namespace
