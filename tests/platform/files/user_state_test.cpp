// The watcher's folder in the user's cache: made 0700, its rights taken back to 0700 when it is
// the user's own with wider ones, refused when it is a link, no folder, or open to others' writes.
#include "platform/files/user_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/env_guard.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;

mode_t Mode(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(UserStateFolder, IsTheUsersAloneWhateverItsEarlierRights) {
  struct Row {
    const char* name;
    mode_t earlier;  // 0: not there yet
    bool taken;
  };
  const Row rows[] = {
      {"missing", 0, true},
      {"0700", 0700, true},
      {"0755", 0755, true},
      {"0711", 0711, true},
      {"sticky 01700", 01700, true},
      {"group-writable 0770", 0770, false},
      {"world-writable 0707", 0707, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path cache = test_support::ScratchDir(row.name);
    test_support::EnvGuard env;
    env.Set("XDG_CACHE_HOME", cache.string());
    const fs::path own = cache / "ulvenor-watch";
    if (row.earlier != 0) {
      fs::create_directory(own);
      ASSERT_EQ(::chmod(own.c_str(), row.earlier), 0);
    }
    fs::path folder;
    std::string error;
    EXPECT_EQ(platform::UserStateFolder("ulvenor-watch", &folder, &error), row.taken) << error;
    EXPECT_EQ(Mode(own), row.taken ? 0700 : row.earlier);
    if (row.taken) {
      EXPECT_EQ(folder, own / "");
    }
  }
}

TEST(UserStateFolder, RefusesALinkOrAFile) {
  const fs::path cache = test_support::ScratchDir();
  test_support::EnvGuard env;
  env.Set("XDG_CACHE_HOME", cache.string());
  const fs::path target = cache / "target";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  fs::create_directory_symlink(target, cache / "linked");
  test_support::WriteFile(cache / "plain", "x");
  fs::path folder;
  std::string error;
  EXPECT_FALSE(platform::UserStateFolder("linked", &folder, &error));
  EXPECT_NE(error.find("linked"), std::string::npos) << error;
  EXPECT_EQ(Mode(target), 0755u);  // the link's target keeps its rights
  EXPECT_FALSE(platform::UserStateFolder("plain", &folder, &error));
}

}  // namespace
