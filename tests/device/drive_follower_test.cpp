// The drive follower without any toolkit: its descriptors waited on with the platform's wait, as
// the watcher's loop does. Listings run off the caller's thread, one at a time; what came meanwhile
// asks for exactly one more; a listing is news only when it differs; a lister's error is told.
#include "device/drive_follower.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/process/wakeup.h"
#include "tests/device/scratch_dir.h"
#include "tests/support/gated_calls.h"

namespace {

using checkutils::DriveEntry;
using checkutils::DriveFollower;

// Waits (up to 10 s) for the follower's answer and takes it.
DriveFollower::News NextAnswer(DriveFollower& follower) {
  const std::vector<size_t> ready = platform::WaitForAny({{follower.answer_descriptor(), false}}, 10000);
  EXPECT_EQ(ready.size(), 1u);
  return follower.Take(follower.answer_descriptor());
}

TEST(DriveFollower, ListsOffTheCallersThreadOneAtATime) {
  test_support::GatedCalls listings;
  std::mutex mu;
  std::set<pid_t> threads;  // the kernel's thread ids (never reused soon, unlike std::thread::id)
  DriveFollower follower(
      [&] {
        {
          std::lock_guard<std::mutex> lock(mu);
          threads.insert(::gettid());
        }
        listings.Enter();
        return std::vector<DriveEntry>{{"/media/A (A)", "/media/A"}};
      },
      "/nonexistent/mountinfo", std::chrono::milliseconds(0));
  EXPECT_EQ(follower.mount_table_descriptor(), -1);  // a table that cannot be opened is not watched
  follower.Refresh();                                // idle: nothing
  EXPECT_FALSE(follower.ListingInFlight());
  follower.SetActive(true);
  follower.Refresh();
  for (int i = 0; i < 5; ++i) follower.Refresh();  // the caller is not held meanwhile
  listings.Open();
  const DriveFollower::News first = NextAnswer(follower);
  EXPECT_TRUE(first.changed);
  ASSERT_EQ(first.drives.size(), 1u);
  EXPECT_EQ(first.drives[0].root, "/media/A");
  // The changes that came meanwhile asked for one more listing, which changed nothing.
  const DriveFollower::News second = NextAnswer(follower);
  EXPECT_FALSE(second.changed);
  EXPECT_FALSE(follower.ListingInFlight());
  EXPECT_EQ(listings.calls(), 2);
  EXPECT_EQ(listings.most_at_once(), 1);
  EXPECT_EQ(listings.on_maker_thread(), 0);
  // One listing thread for the follower's life: a poll costs no new thread.
  follower.Refresh();
  EXPECT_FALSE(NextAnswer(follower).changed);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(threads.size(), 1u);
}

TEST(DriveFollower, TellsTheListersErrorAndWakesOnTheMountTable) {
  const std::filesystem::path table = ScratchDir() / "mountinfo";
  std::ofstream(table) << "";
  std::atomic<bool> fail{true};
  DriveFollower follower(
      [&]() -> std::vector<DriveEntry> {
        if (fail) throw std::runtime_error("listing failed");
        return {{"/media/B (B)", "/media/B"}};
      },
      table, std::chrono::milliseconds(0));
  ASSERT_GE(follower.mount_table_descriptor(), 0);
  EXPECT_EQ(follower.Watches().size(), 3u);
  follower.SetActive(true);
  // The kernel's wake-up on the table, as the wait hands it over: a listing.
  follower.Take(follower.mount_table_descriptor());
  EXPECT_TRUE(follower.ListingInFlight());
  const DriveFollower::News failed = NextAnswer(follower);
  EXPECT_EQ(failed.failure, "listing failed");
  EXPECT_FALSE(failed.changed);
  fail = false;
  follower.Refresh();
  EXPECT_TRUE(NextAnswer(follower).changed);
  // Nothing to take: no news, and the caller is not held.
  EXPECT_FALSE(follower.Take(follower.answer_descriptor()).changed);
}

}  // namespace
