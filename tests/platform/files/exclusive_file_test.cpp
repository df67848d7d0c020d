// Files created for this program's sole use (the run log, the downloaded catalogue).
#include "platform/files/exclusive_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/needs_root.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

// Checks that an ExclusiveFile takes a path only as a plain file of its own. Create makes or
// empties the file, Write appends and Close releases it. A Write with no open file returns false.
// Create refuses a link, a folder, a FIFO, a missing folder, another user's file and a file still
// held by another ExclusiveFile, in this process or another. A refused Create leaves what was
// there unchanged and puts the path in its error text.
TEST(ExclusiveFile, CreatesAndWrites) {
  const fs::path file = test_support::ScratchDir() / "a.log";
  platform::ExclusiveFile f;
  std::string error;
  ASSERT_TRUE(f.Create(file, &error)) << error;
  EXPECT_TRUE(f.is_open());
  EXPECT_TRUE(f.Write("first ", 6));
  EXPECT_TRUE(f.Write("second", 6));
  f.Close();
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(ReadFile(file), "first second");
  // After Close, Write returns false rather than opening the file again.
  EXPECT_FALSE(f.Write("late", 4));
}

TEST(ExclusiveFile, ReplacesAnEarlierFile) {
  const fs::path file = test_support::ScratchDir() / "a.log";
  WriteFile(file, std::string(1000, 'o'));
  platform::ExclusiveFile f;
  ASSERT_TRUE(f.Create(file, nullptr));
  ASSERT_TRUE(f.Write("new", 3));
  f.Close();
  // The 1000 'o's are gone, so Create truncated the file; a write in place would have left "new"
  // followed by 997 'o's.
  EXPECT_EQ(ReadFile(file), "new");
}

TEST(ExclusiveFile, WriteWithoutCreateFails) {
  platform::ExclusiveFile f;
  EXPECT_FALSE(f.Write("x", 1));
}

// Something planted where the file is to be. Answers a descriptor to close afterwards, or -1.
struct RefusedCase {
  const char* name;
  std::function<int(const fs::path& file)> plant;
  // Only "missing folder" changes this, to a path whose parent folder does not exist.
  const char* file_name = "a.log";
};

TEST(ExclusiveFile, RefusesWhatIsNotAFileOfItsOwn) {
  const RefusedCase cases[] = {
      {"symlink to a file of the user",
       [](const fs::path& file) {
         fs::create_symlink("target", file);
         return -1;
       }},
      {"dangling symlink",
       [](const fs::path& file) {
         fs::create_symlink("absent", file);
         return -1;
       }},
      {"hard link to a file of the user",
       [](const fs::path& file) {
         // The user's "target" now has a second name at the log's path, and its "keep" must
         // survive.
         fs::create_hard_link(file.parent_path() / "target", file);
         return -1;
       }},
      {"file with a second name elsewhere",
       [](const fs::path& file) {
         WriteFile(file, "keep");
         fs::create_hard_link(file, file.parent_path() / "other name");
         return -1;
       }},
      {"folder",
       [](const fs::path& file) {
         fs::create_directory(file);
         return -1;
       }},
      {"FIFO without a reader",  // must neither hang nor be taken
       [](const fs::path& file) {
         EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
         return -1;
       }},
      {"FIFO with a reader",
       [](const fs::path& file) {
         EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
         // O_NONBLOCK lets this read end open with no writer yet; it stays open while Create runs
         // and is closed at the end of the loop.
         return ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
       }},
      {"missing folder", [](const fs::path&) { return -1; }, "missing/a.log"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder named after it, so what one case plants cannot reach the next.
    const fs::path dir = test_support::ScratchDir(c.name);
    WriteFile(dir / "target", "keep");
    const fs::path file = dir / c.file_name;
    const int fd = c.plant(file);

    platform::ExclusiveFile f;
    std::string error;
    EXPECT_FALSE(f.Create(file, &error));
    EXPECT_FALSE(f.is_open());
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_EQ(ReadFile(dir / "target"), "keep");
    if (fs::exists(dir / "other name")) {
      EXPECT_EQ(ReadFile(dir / "other name"), "keep");
    }
    // The dangling link must not be followed to create "absent".
    EXPECT_FALSE(fs::exists(dir / "absent"));
    if (fd >= 0) ::close(fd);
  }
}

TEST(ExclusiveFile, RefusesAFileOfAnotherUser) {
  ULVENOR_NEEDS_ROOT("to give a file to another user");
  const fs::path file = test_support::ScratchDir() / "a.log";
  WriteFile(file, "theirs");
  // 65534 is only some other user and group; 0666 lets this process write the file, so the refusal
  // must rest on ownership, not on permissions.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  platform::ExclusiveFile f;
  std::string error;
  EXPECT_FALSE(f.Create(file, &error));
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  EXPECT_EQ(ReadFile(file), "theirs");
}

TEST(ExclusiveFile, SecondCreateInTheSameProcessIsRefused) {
  const fs::path file = test_support::ScratchDir() / "a.log";
  platform::ExclusiveFile first;
  ASSERT_TRUE(first.Create(file, nullptr));
  ASSERT_TRUE(first.Write("first", 5));

  platform::ExclusiveFile second;
  std::string error;
  EXPECT_FALSE(second.Create(file, &error));
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  EXPECT_EQ(ReadFile(file), "first");  // not emptied by the refused attempt
  first.Close();

  // Once the first has closed, the file can be taken again.
  EXPECT_TRUE(second.Create(file, nullptr));
  // Taking the file again empties it, as Create does for any earlier file.
  EXPECT_EQ(ReadFile(file), "");
}

TEST(ExclusiveFile, SecondCreateFromAnotherProcessIsRefused) {
  const fs::path file = test_support::ScratchDir() / "a.log";
  platform::ExclusiveFile first;
  ASSERT_TRUE(first.Create(file, nullptr));
  ASSERT_TRUE(first.Write("first", 5));

  // The child's code tells the outcomes apart: 1 if Create succeeded, 2 if a Write succeeded after
  // a refused Create, 0 if both were refused.
  const int rc = test_support::RunInChild([&] {
    platform::ExclusiveFile second;
    if (second.Create(file, nullptr)) return 1;
    return second.Write("second", 6) ? 2 : 0;
  });
  EXPECT_EQ(rc, 0);
  first.Close();
  // Nothing the child did reached the file.
  EXPECT_EQ(ReadFile(file), "first");
}

}  // namespace
