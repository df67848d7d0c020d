// The desktop's link opener: started without a shell with the link as its one argument, never
// waited for, and reaped once it has ended.
#include "platform/process/url_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/await.h"
#include "tests/support/scratch_dir.h"

namespace {

// A stand-in opener that writes its arguments, one a line, after their count: each run to a file of
// its own, seen.<pid>, put in place whole.
std::string WriteOpener(const std::filesystem::path& dir) {
  const std::filesystem::path script = dir / "opener";
  test_support::WriteBytes(script, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
                                       (dir / "part").string() + ".$$\"\nmv \"" + (dir / "part").string() + ".$$\" \"" +
                                       (dir / "seen").string() + ".$$\"\n");
  ::chmod(script.c_str(), 0700);
  return script.string();
}

// What the openers run so far have written, one run after another.
std::string Seen(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> runs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("seen.", 0) == 0) runs.push_back(entry.path());
  }
  std::sort(runs.begin(), runs.end());
  std::string seen;
  for (const auto& run : runs) seen += test_support::ReadBytes(run);
  return seen;
}

// Waits until every opener this process started has ended (none is waited for by OpenUrl itself).
bool AllOpenersEnded() {
  return test_support::Await([] { return platform::ReapUrlOpeners() == 0; });
}

TEST(OpenUrl, PassesTheLinkAsItsOneArgument) {
  const std::filesystem::path dir = test_support::ScratchDir();
  const std::string opener = WriteOpener(dir);
  // Characters a shell would act on reach the opener as they are.
  const std::string url = "https://127.0.0.1/a?b=1&c=$(touch x);d `e` 'f'";
  std::string error;
  ASSERT_TRUE(platform::OpenUrl(url, &error, opener)) << error;
  EXPECT_TRUE(AllOpenersEnded());
  EXPECT_EQ(Seen(dir), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST(OpenUrl, Refusals) {
  const std::filesystem::path dir = test_support::ScratchDir();
  const std::string opener = WriteOpener(dir);
  std::string error;
  for (const std::string url : {"", "--help", "-x"}) {
    error.clear();
    EXPECT_FALSE(platform::OpenUrl(url, &error, opener)) << url;
    EXPECT_NE(error, "") << url;
  }
  EXPECT_FALSE(platform::OpenUrl("http://127.0.0.1/", &error, (dir / "no-such-opener").string()));
  EXPECT_NE(error.find("cannot start"), std::string::npos) << error;
  // A link opened after them, and every opener ended: only that one ran.
  ASSERT_TRUE(platform::OpenUrl("http://127.0.0.1/after", &error, opener)) << error;
  EXPECT_TRUE(AllOpenersEnded());
  EXPECT_EQ(Seen(dir), "1\nhttp://127.0.0.1/after\n");
}

}  // namespace
