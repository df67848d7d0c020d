// The user's temp folder: $TMPDIR, else a folder of the user's own ($XDG_RUNTIME_DIR, else
// /tmp/ulvenor-<uid>). The two-users runs of the real check: tests/cli/user_folder_test.cpp.
#include "platform/files/tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/env_guard.h"
#include "tests/support/needs_root.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// One variable set (or cleared, for nullopt) for one scope.
struct EnvOverride {
  EnvOverride(const char* name, const std::optional<std::string>& value) {
    value ? env.Set(name, *value) : env.Clear(name);
  }
  test_support::EnvGuard env;
};

std::string UserTmpFolder() { return "/tmp/ulvenor-" + std::to_string(::geteuid()) + "/"; }

TEST(TempDir, TmpdirWhenAbsoluteElseTheRuntimeFolder) {
  const fs::path runtime = test_support::ScratchDir() / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  struct Case {
    std::optional<std::string> tmpdir;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, runtime.string() + "/"},
      {"", runtime.string() + "/"},
      {"relative/dir", runtime.string() + "/"},
      {"./dir", runtime.string() + "/"},
      {"/var/cache/ulv", "/var/cache/ulv/"},
      {"/var/cache/ulv/", "/var/cache/ulv/"},
      {"/", "/"},
  };
  EnvOverride xdg("XDG_RUNTIME_DIR", runtime.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir ? "TMPDIR=\"" + *c.tmpdir + "\"" : std::string("TMPDIR unset"));
    EnvOverride env("TMPDIR", c.tmpdir);
    EXPECT_EQ(platform::TempDir(), c.expected);
  }
}

// A runtime folder that is not the user's alone is passed over for /tmp/ulvenor-<uid>, which is a
// real folder of the user's, mode 0700.
TEST(TempDir, RuntimeFolderThatIsNotTheUsersAloneIsPassedOver) {
  const fs::path dir = test_support::ScratchDir();
  fs::create_directory(dir / "private");
  fs::permissions(dir / "private", fs::perms::owner_all);
  fs::create_directory(dir / "shared");
  fs::permissions(dir / "shared", fs::perms::all);
  fs::create_directory(dir / "group_writable");
  fs::permissions(dir / "group_writable", fs::perms::owner_all | fs::perms::group_all);
  fs::create_directory_symlink(dir / "private", dir / "link");
  test_support::WriteBytes(dir / "file", "");
  struct Case {
    std::optional<std::string> runtime;
    std::string expected;
  };
  const Case cases[] = {
      {(dir / "private").string(), (dir / "private").string() + "/"},
      {std::nullopt, UserTmpFolder()},
      {"", UserTmpFolder()},
      {"run/user", UserTmpFolder()},
      {(dir / "shared").string(), UserTmpFolder()},
      {(dir / "group_writable").string(), UserTmpFolder()},
      {(dir / "link").string(), UserTmpFolder()},
      {(dir / "file").string(), UserTmpFolder()},
      {(dir / "missing").string(), UserTmpFolder()},
  };
  EnvOverride tmpdir("TMPDIR", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtime ? "XDG_RUNTIME_DIR=\"" + *c.runtime + "\"" : std::string("XDG_RUNTIME_DIR unset"));
    EnvOverride env("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(platform::TempDir(), c.expected);
  }
  struct stat st;
  ASSERT_EQ(::lstat(UserTmpFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// An existing /tmp/ulvenor-<uid> of the user's is used and set back to mode 0700, whatever mode it
// had. As root, the folder and the process are those of a user of the test's own (uid 1004), so that
// root's folder, which other tests use meanwhile, keeps its mode.
TEST(TempDir, ExistingUserFolderIsSetBackTo0700) {
  const bool root = ::geteuid() == 0;
  const uid_t uid = root ? 1004 : ::geteuid();
  const fs::path folder = "/tmp/ulvenor-" + std::to_string(uid);
  const mode_t modes[] = {0700, 0701, 0600, 0710, 0750, 0755, 0500, 01700, 02700};
  for (const mode_t mode : modes) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    SCOPED_TRACE(std::string("mode ") + octal);
    fs::create_directory(folder);
    ASSERT_EQ(::lchown(folder.c_str(), uid, uid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (root && (::setgid(uid) != 0 || ::setuid(uid) != 0)) _exit(2);
      ::unsetenv("TMPDIR");
      ::unsetenv("XDG_RUNTIME_DIR");
      _exit(platform::TempDir() == folder.string() + "/" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  if (root) fs::remove_all(folder);
}

TEST(TempDir, RuntimeFolderOfAnotherUserIsPassedOver) {
  ULVENOR_NEEDS_ROOT("to give a folder to another user");
  const fs::path dir = test_support::ScratchDir() / "foreign";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all);
  ASSERT_EQ(::chown(dir.c_str(), 1001, 1001), 0);
  EnvOverride tmpdir("TMPDIR", std::nullopt);
  EnvOverride env("XDG_RUNTIME_DIR", dir.string());
  EXPECT_EQ(platform::TempDir(), UserTmpFolder());
}

// When another user holds /tmp/ulvenor-<uid>, each run of the user's takes the same folder of the
// user's own, the one the first run made, rather than a new one per run. A user of the test's own
// (a uid no account has), as root.
TEST(TempDir, SquattedNameGivesTheSameFolderEachRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
  const uid_t user = 54321;
  const std::string squatted = "/tmp/ulvenor-" + std::to_string(user);
  auto clean = [&] {
    for (const fs::directory_entry& entry : fs::directory_iterator("/tmp")) {
      if (entry.path().string().rfind(squatted, 0) == 0) fs::remove_all(entry.path());
    }
  };
  clean();
  ASSERT_EQ(::mkdir(squatted.c_str(), 0700), 0);
  ASSERT_EQ(::chown(squatted.c_str(), user + 1, user + 1), 0);
  // One run: a process of the user's that says which folder it got.
  auto run = [&] {
    int out[2];
    if (::pipe(out) != 0) return std::string("no pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(1);
      const std::string dir = platform::TempDir();
      ::_exit(::write(out[1], dir.data(), dir.size()) == static_cast<ssize_t>(dir.size()) ? 0 : 1);
    }
    ::close(out[1]);
    char buffer[256];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  };
  EnvOverride tmpdir("TMPDIR", std::nullopt);
  EnvOverride runtime("XDG_RUNTIME_DIR", std::nullopt);
  const std::string first = run();
  EXPECT_EQ(first.rfind(squatted + "-", 0), 0u) << first;
  EXPECT_EQ(run(), first);
  // A folder of that name that is no longer the user's alone is not taken again.
  ::chmod(first.substr(0, first.size() - 1).c_str(), 0755);
  const std::string third = run();
  EXPECT_NE(third, first);
  EXPECT_EQ(third.rfind(squatted + "-", 0), 0u) << third;
  clean();
}

}  // namespace
