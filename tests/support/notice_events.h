// Waiting for the desktop notification server's events as a program does: the notifier's
// descriptor polled until it is readable and its events taken, within a bound that only a fault
// reaches.
#ifndef ULVENOR_TESTS_SUPPORT_NOTICE_EVENTS_H_
#define ULVENOR_TESTS_SUPPORT_NOTICE_EVENTS_H_

#include <poll.h>

#include <chrono>
#include <vector>

#include "platform/bus/notifications.h"
#include "tests/support/await.h"

namespace test_support {

// The events that come first (several when they come together); empty when none came in `bound`.
inline std::vector<platform::NoticeEvent> AwaitNoticeEvents(platform::Notifier& notifier,
                                                            std::chrono::milliseconds bound = kGenerousWait) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::vector<platform::NoticeEvent> events = notifier.TakeEvents();
    if (!events.empty()) return events;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return events;
    pollfd ready{notifier.event_fd(), POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(left));
  }
}

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_NOTICE_EVENTS_H_
