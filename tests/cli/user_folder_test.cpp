// Users of one machine, each with a temp folder of their own: the real check run as root and then
// as two other users (setpriv), with no TMPDIR, one after the other, all against one loopback
// catalogue server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/needs_root.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

// Runs the check as `uid` (its group the same number, no other groups) with only a locale in its
// environment; answers its exit code.
int RunAs(unsigned uid, const std::vector<std::string>& args, const fs::path& io_dir) {
  std::vector<std::string> arg_texts = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                        "--regid=" + std::to_string(uid), "--clear-groups", ULVENOR_CHECK_BINARY};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = {"LC_ALL=C.UTF-8"};
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env_texts.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> argv, envp;
  for (std::string& s : arg_texts) argv.push_back(s.data());
  for (std::string& s : env_texts) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const fs::path out = io_dir / ("out-" + std::to_string(uid)), err = io_dir / ("err-" + std::to_string(uid));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (!WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) != 0) ADD_FAILURE() << "uid " << uid << ": " << ReadFile(err);
  return WEXITSTATUS(status);
}

// The user's file in `folder`: a regular file of that user's, mode 0600.
void ExpectOwnFile(const fs::path& path, unsigned uid) {
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
  EXPECT_EQ(st.st_uid, uid) << path;
  EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
}

fs::path UserFolder(unsigned uid) { return "/tmp/ulvenor-" + std::to_string(uid); }

// The test users' folders, and the fresh ones made beside a planted name.
void RemoveTestUsersFolders() {
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    const std::string name = entry.path().filename().string();
    for (const char* uid : {"1001", "1002", "1003"}) {
      if (name.starts_with(std::string("ulvenor-") + uid)) fs::remove_all(entry.path());
    }
  }
}

TEST(UserFolder, RootThenTwoUsersEachCheckWithFilesOfTheirOwn) {
  ULVENOR_NEEDS_ROOT("to run the check as other users (setpriv)");
  RemoveTestUsersFolders();
  const fs::path dir = ScratchDir();
  const fs::path navigator = dir / "navigator";
  WriteNavigator(navigator, {{"Garmin/gmapsupp.img", {100}}});
  test_support::LoopbackServer server(kCatalogue);
  const std::vector<std::string> args = {"--url", server.Url(), "--root", navigator.string()};

  for (const unsigned uid : {0u, 1001u, 1002u}) {
    SCOPED_TRACE("uid " + std::to_string(uid));
    EXPECT_EQ(RunAs(uid, args, dir), 0);
    struct stat st;
    ASSERT_EQ(::lstat(UserFolder(uid).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ExpectOwnFile(UserFolder(uid) / "Ulvenor.xml", uid);
    ExpectOwnFile(UserFolder(uid) / "Ulvenor.log", uid);
    EXPECT_EQ(ReadFile(UserFolder(uid) / "Ulvenor.xml"), kCatalogue);
  }
  EXPECT_EQ(server.Requests().size(), 3u);
  RemoveTestUsersFolders();
}

// Another user's folder, or a link, planted at the user's name: the check works all the same, in
// a fresh folder of the user's own, and writes nothing through what was planted.
TEST(UserFolder, NamePlantedByAnotherUserIsNotUsed) {
  ULVENOR_NEEDS_ROOT("to run the check as other users (setpriv)");
  RemoveTestUsersFolders();
  const fs::path dir = ScratchDir();
  const fs::path navigator = dir / "navigator";
  WriteNavigator(navigator, {{"Garmin/gmapsupp.img", {100}}});
  test_support::LoopbackServer server(kCatalogue);
  const std::vector<std::string> args = {"--url", server.Url(), "--root", navigator.string()};
  const fs::path trap = UserFolder(1002);  // another user's open folder
  fs::create_directory(trap);
  fs::permissions(trap, fs::perms::all);
  ASSERT_EQ(::chown(trap.c_str(), 1002, 1002), 0);

  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to another user's folder" : "another user's folder");
    fs::remove_all(UserFolder(1001));
    if (link) {
      fs::create_directory_symlink(trap, UserFolder(1001));
    } else {
      fs::create_directory(UserFolder(1001));
      fs::permissions(UserFolder(1001), fs::perms::all);
      ASSERT_EQ(::chown(UserFolder(1001).c_str(), 1002, 1002), 0);
    }
    EXPECT_EQ(RunAs(1001, args, dir), 0);

    EXPECT_TRUE(fs::is_empty(trap));
    EXPECT_FALSE(fs::exists(UserFolder(1001) / "Ulvenor.log"));
    int fresh = 0;
    for (const auto& entry : fs::directory_iterator("/tmp")) {
      if (!entry.path().filename().string().starts_with("ulvenor-1001-")) continue;
      ++fresh;
      ExpectOwnFile(entry.path() / "Ulvenor.log", 1001);
      ExpectOwnFile(entry.path() / "Ulvenor.xml", 1001);
      fs::remove_all(entry.path());
    }
    EXPECT_EQ(fresh, 1);
  }
  RemoveTestUsersFolders();
}

}  // namespace
}  // namespace cli_test
