// The desktop's link opener: started without a shell with the link as its one argument, never
// waited for, and reaped once it has ended.
#include "platform/process/url_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/scratch_dir.h"

namespace {

// A stand-in opener that writes its arguments, one a line, after their count.
std::string WriteOpener(const std::filesystem::path& dir) {
  const std::filesystem::path script = dir / "opener";
  test_support::WriteBytes(script, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
                                       (dir / "seen.part").string() + "\"\nmv \"" + (dir / "seen.part").string() +
                                       "\" \"" + (dir / "seen").string() + "\"\n");
  ::chmod(script.c_str(), 0700);
  return script.string();
}

std::string AwaitSeen(const std::filesystem::path& dir) {
  for (int i = 0; i < 200 && !std::filesystem::exists(dir / "seen"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return test_support::ReadBytes(dir / "seen");
}

TEST(OpenUrl, PassesTheLinkAsItsOneArgument) {
  const std::filesystem::path dir = test_support::ScratchDir();
  const std::string opener = WriteOpener(dir);
  // Characters a shell would act on reach the opener as they are.
  const std::string url = "https://127.0.0.1/a?b=1&c=$(touch x);d `e` 'f'";
  std::string error;
  ASSERT_TRUE(platform::OpenUrl(url, &error, opener)) << error;
  EXPECT_EQ(AwaitSeen(dir), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists("x"));
  int running = 1;
  for (int i = 0; i < 200 && (running = platform::ReapUrlOpeners()) > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(running, 0);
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
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(dir / "seen"));
}

}  // namespace
