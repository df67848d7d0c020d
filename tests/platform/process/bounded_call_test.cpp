// Calls that may block for good run with a deadline: one that misses it is left behind and its
// answer dropped, and only a bounded number of such stragglers can exist at a time.
#include "platform/process/bounded_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/await.h"

namespace {

using std::chrono::milliseconds;

TEST(BoundedCall, AnswersInTimeAreKept) {
  EXPECT_EQ(platform::CallWithDeadline<std::string>([] { return std::string("NAVI"); }, milliseconds(10000)),
            std::optional<std::string>("NAVI"));
  // What the call throws ends it: no answer, but no straggler either.
  EXPECT_EQ(platform::CallWithDeadline<int>([]() -> int { throw 1; }, milliseconds(10000)), std::nullopt);
  EXPECT_EQ(platform::StragglerCount(), 0);
}

TEST(BoundedCall, BlockedCallsAreLeftBehindUpToABound) {
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  auto blocked = [opened] {
    opened.wait();
    return 1;
  };
  for (int i = 0; i < platform::kMaxStragglers; ++i) {
    EXPECT_EQ(platform::CallWithDeadline<int>(blocked, milliseconds(1)), std::nullopt);
  }
  EXPECT_EQ(platform::StragglerCount(), platform::kMaxStragglers);
  // With the bound reached a call is not started at all, however quick it would be.
  bool ran = false;
  EXPECT_FALSE(platform::RunWithDeadline([&ran] { ran = true; }, milliseconds(10000)));
  EXPECT_FALSE(ran);

  gate->set_value();  // the drive answers at last: the stragglers end and are no longer counted
  EXPECT_TRUE(test_support::Await([] { return platform::StragglerCount() == 0; }));
  EXPECT_EQ(platform::CallWithDeadline<int>([] { return 2; }, milliseconds(10000)), std::optional<int>(2));
}

}  // namespace
