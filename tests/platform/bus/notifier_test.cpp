// The desktop's notification server through the platform's client, against python3-dbusmock's
// notification daemon on a session bus of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/bus/notifications.h"
#include "tests/support/env_guard.h"
#include "tests/support/notice_events.h"
#include "tests/support/notification_peer.h"
#include "tests/support/scratch_dir.h"

namespace {

// The connection's time where the test is about a call's: only a fault reaches it, on a busy machine
// too (the server's stand-in is a Python program).
constexpr std::chrono::milliseconds kConnectMs{30000};
// Both the connect time and the call time are kConnectMs; a test that needs a short call time
// builds NotifierOptions itself.
platform::NotifierOptions Generous() { return {kConnectMs, kConnectMs}; }

using platform::Notice;
using platform::NoticeEvent;
using platform::Notifier;
using platform::NotifierState;
using test_support::AwaitNoticeEvents;
using test_support::NotificationPeer;

// Cyrillic text, quotes, a literal "&amp;" and a newline check that the text goes out unchanged;
// the two actions and the desktop entry are what SendsTheNoticeAsGiven expects to see on the wire.
Notice SampleNotice() {
  Notice n;
  n.app_name = "Ulvenor";
  n.icon = "ru.ulvenor.ulvenor";
  n.summary = "Для продукта доступно обновление";
  n.body = "\"Россия &amp; СНГ\"\nДоступная версия: 2025.10";
  n.actions = {{"info", "Подробнее"}, {"download", "Скачать"}};
  n.desktop_entry = "ru.ulvenor.ulvenor";
  n.image_path = "ru.ulvenor.ulvenor";
  return n;
}

TEST(Notifier, StatesTheServersCapabilities) {
  // The third argument is the space-separated capability list that the peer's server reports.
  NotificationPeer peer(test_support::ScratchDir() / "bus", NotificationPeer::Server::kRunning,
                        "body body-markup actions");
  Notifier notifier(Generous());
  std::string reason;
  ASSERT_EQ(notifier.Connect({}, &reason), NotifierState::kReady) << reason;
  EXPECT_TRUE(notifier.ready());
  EXPECT_GE(notifier.event_fd(), 0);
  // The capabilities come back in the server's order, and Has matches whole names only, so
  // "action" is not found.
  EXPECT_EQ(notifier.capabilities(), (std::vector<std::string>{"body", "body-markup", "actions"}));
  EXPECT_TRUE(notifier.Has("actions"));
  EXPECT_FALSE(notifier.Has("action"));
}

TEST(Notifier, TheTemplatesOwnServerHasNoActions) {
  // The peer's default server reports body-markup but not actions.
  NotificationPeer peer(test_support::ScratchDir() / "bus");
  Notifier notifier(Generous());
  ASSERT_EQ(notifier.Connect(), NotifierState::kReady);
  EXPECT_TRUE(notifier.Has("body-markup"));
  EXPECT_FALSE(notifier.Has("actions"));
}

TEST(Notifier, SendsTheNoticeAsGiven) {
  NotificationPeer peer(test_support::ScratchDir() / "bus", NotificationPeer::Server::kRunning, "body actions");
  Notifier notifier(Generous());
  ASSERT_EQ(notifier.Connect(), NotifierState::kReady);
  std::string error;
  const uint32_t id = notifier.Notify(SampleNotice(), {}, &error);
  ASSERT_NE(id, 0u) << error;
  const std::vector<test_support::NotifyCall> calls = peer.NotifyCalls();
  ASSERT_EQ(calls.size(), 1u);
  const test_support::NotifyCall& call = calls[0];
  EXPECT_EQ(call.app_name, "Ulvenor");
  // A new notice replaces none, and -1 leaves the expiry to the server.
  EXPECT_EQ(call.replaces_id, 0u);
  EXPECT_EQ(call.icon, "ru.ulvenor.ulvenor");
  EXPECT_EQ(call.summary, "Для продукта доступно обновление");
  EXPECT_EQ(call.body, "\"Россия &amp; СНГ\"\nДоступная версия: 2025.10");
  // The action pairs are sent flattened as id, label, id, label.
  EXPECT_EQ(call.actions, (std::vector<std::string>{"info", "Подробнее", "download", "Скачать"}));
  // The desktop entry and image path go out as hints under these keys.
  EXPECT_EQ(call.hints, (std::map<std::string, std::string>{{"desktop-entry", "ru.ulvenor.ulvenor"},
                                                            {"image-path", "ru.ulvenor.ulvenor"}}));
  EXPECT_EQ(call.expire_timeout, -1);
  // A second notice is a new one.
  EXPECT_NE(notifier.Notify(SampleNotice()), id);
}

TEST(Notifier, TextThatIsNoUtf8IsNeverSent) {
  NotificationPeer peer(test_support::ScratchDir() / "bus");
  Notifier notifier(Generous());
  ASSERT_EQ(notifier.Connect(), NotifierState::kReady);
  Notice notice = SampleNotice();
  // The bytes are not valid UTF-8.
  notice.body = "bad \xC0\xAF byte";
  std::string error;
  EXPECT_EQ(notifier.Notify(notice, {}, &error), 0u);
  EXPECT_NE(error, "");
  // The bad text is rejected before any call reaches the server, and the notifier stays ready for
  // the next notice.
  EXPECT_TRUE(peer.NotifyCalls().empty());
  EXPECT_TRUE(notifier.ready());
}

TEST(Notifier, FollowsTheUsersAnswers) {
  NotificationPeer peer(test_support::ScratchDir() / "bus", NotificationPeer::Server::kRunning, "body actions");
  Notifier notifier(Generous());
  ASSERT_EQ(notifier.Connect(), NotifierState::kReady);
  const uint32_t id = notifier.Notify(SampleNotice());
  ASSERT_NE(id, 0u);
  // Before the peer emits anything, there are no events.
  EXPECT_TRUE(notifier.TakeEvents().empty());

  peer.EmitActionInvoked(id, "download");
  std::vector<NoticeEvent> events = AwaitNoticeEvents(notifier);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, NoticeEvent::Kind::kActionInvoked);
  EXPECT_EQ(events[0].id, id);
  EXPECT_EQ(events[0].action, "download");

  // The close reason is passed through as given.
  peer.EmitClosed(id, 2);
  events = AwaitNoticeEvents(notifier);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, NoticeEvent::Kind::kClosed);
  EXPECT_EQ(events[0].id, id);
  EXPECT_EQ(events[0].reason, 2u);
}

TEST(Notifier, NoServerOnTheBus) {
  // The bus runs, but no server owns the notification name.
  NotificationPeer peer(test_support::ScratchDir() / "bus", NotificationPeer::Server::kAbsent);
  Notifier notifier;
  std::string reason;
  EXPECT_EQ(notifier.Connect({}, &reason), NotifierState::kNoServer);
  EXPECT_NE(reason.find("no notification server"), std::string::npos) << reason;
  EXPECT_FALSE(notifier.ready());
  // Without a server there is no descriptor to poll, and Notify and TakeEvents do nothing.
  EXPECT_EQ(notifier.event_fd(), -1);
  EXPECT_EQ(notifier.Notify(SampleNotice()), 0u);
  EXPECT_TRUE(notifier.TakeEvents().empty());
}

TEST(Notifier, NoSessionBus) {
  test_support::EnvGuard env;
  // The address points at a path where no bus listens, and XDG_RUNTIME_DIR is cleared, so no other
  // bus is found; EnvGuard restores both.
  env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (test_support::ScratchDir() / "no-bus").string());
  env.Clear("XDG_RUNTIME_DIR");
  Notifier notifier;
  std::string reason;
  EXPECT_EQ(notifier.Connect({}, &reason), NotifierState::kNoBus);
  EXPECT_NE(reason.find("no session bus"), std::string::npos) << reason;
  EXPECT_FALSE(notifier.ready());
}

// A server that takes the call and never answers holds neither the notice nor a stop.
TEST(Notifier, AServerThatNeverAnswers) {
  NotificationPeer peer(test_support::ScratchDir() / "bus");
  // The 300 ms call time bounds a Notify to a frozen server.
  Notifier notifier(platform::NotifierOptions{kConnectMs, std::chrono::milliseconds(300)});
  ASSERT_EQ(notifier.Connect(), NotifierState::kReady);
  peer.Freeze();
  std::string error;
  EXPECT_EQ(notifier.Notify(SampleNotice(), {}, &error), 0u);
  EXPECT_EQ(error, "the notification server did not answer in time");

  // A 600 s call time means only the stop callback can end the wait; it answers true on its fourth
  // poll.
  Notifier patient(platform::NotifierOptions{kConnectMs, std::chrono::seconds(600)});
  std::atomic<int> asked{0};
  EXPECT_EQ(patient.Connect([&asked] { return ++asked > 3; }), NotifierState::kStopped);
  peer.Thaw();
  // The peer is thawed first, so this connect can succeed.
  ASSERT_EQ(patient.Connect(), NotifierState::kReady);
  peer.Freeze();
  asked = 0;
  EXPECT_EQ(patient.Notify(
                SampleNotice(), [&asked] { return ++asked > 3; }, &error),
            0u);
  // A stop ends the call with the error "stopped" and no id.
  EXPECT_EQ(error, "stopped");
  // The peer answers again for whatever follows.
  peer.Thaw();
}

}  // namespace
