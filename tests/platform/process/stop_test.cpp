// The requests to stop, in a child process each: the first reaches the program, the second ends the
// process whatever the program is doing.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/process/stop_requests.h"
#include "tests/support/test_util.h"

namespace {

struct StopCase {
  const char* label;
  int first, second;
  int first_code;
  const char* first_name;
  int second_code;
};

class StopRequestsTest : public testing::TestWithParam<StopCase> {};

TEST_P(StopRequestsTest, FirstIsReportedSecondEndsAProgramThatIsStuck) {
  const StopCase c = GetParam();
  const int exit_code = test_support::RunInChild([&] {
    std::atomic<int> code{0};
    std::string name;
    platform::StopRequests watch([&](int exit_code, const std::string& request) {
      name = request;
      code = exit_code;
    });
    ::kill(::getpid(), c.first);
    while (code == 0) sched_yield();
    if (code != c.first_code || name != c.first_name) return 1;
    ::kill(::getpid(), c.second);
    for (;;) ::pause();  // a program that never gets round to stopping
  });
  EXPECT_EQ(exit_code, c.second_code);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopRequestsTest,
                         testing::Values(StopCase{"int_then_term", SIGINT, SIGTERM, 130, "SIGINT", 143},
                                         StopCase{"term_then_int", SIGTERM, SIGINT, 143, "SIGTERM", 130},
                                         StopCase{"int_twice", SIGINT, SIGINT, 130, "SIGINT", 130}),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.label; });

}  // namespace
