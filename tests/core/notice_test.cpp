// The update notice: its texts from the catalogue entry, the actions the link rule lets open, and
// an action chosen on the desktop's notification server (python3-dbusmock on a session bus of the
// test's own) opening its link through an injected opener.
#include "core/notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/notice_events.h"
#include "tests/support/notification_peer.h"
#include "tests/support/scratch_dir.h"

namespace {

using core::ComposeUpdateNotice;
using core::NoticeServer;
using platform::NoticeEvent;
using updatelist::TUpdateRec;

TUpdateRec Entry() {
  TUpdateRec rec;
  rec.Id = 7;
  rec.Region = "Россия & <СНГ> \"2025\"";
  rec.Version = "2025.10";
  rec.Url = "\n  http://127.0.0.1/download  \n";
  rec.InfoUrl = "https://127.0.0.1/info";
  return rec;
}

// A default-constructed NoticeServer, which this test expects to stand for a server that shows
// neither actions nor markup. The timeout of -1 asks the notification server to keep its own
// default.
TEST(UpdateNotice, NamesTheProgramAndTheProduct) {
  const core::UpdateNotice n = ComposeUpdateNotice(Entry(), NoticeServer{});
  EXPECT_EQ(n.notice.app_name, "Ulvenor");
  EXPECT_EQ(n.notice.icon, "ru.ulvenor.ulvenor");
  EXPECT_EQ(n.notice.image_path, "ru.ulvenor.ulvenor");
  EXPECT_EQ(n.notice.desktop_entry, "ru.ulvenor.ulvenor");
  EXPECT_EQ(n.notice.summary, "Для продукта доступно обновление");
  EXPECT_EQ(n.notice.expire_timeout_ms, -1);
  // The report's own lines of the product and the version.
  EXPECT_EQ(n.notice.body, "\"Россия & <СНГ> \"2025\"\"\nДоступная версия: 2025.10");
  // No actions for a server that shows none.
  EXPECT_TRUE(n.notice.actions.empty());
  // With no actions there is nothing to remember, so no invoked action can open a link from this
  // notice.
  EXPECT_TRUE(n.links.empty());
}

TEST(UpdateNotice, BodyEscapedOnlyForAServerThatReadsMarkup) {
  // Only markup is read here. The body is escaped as a notice's body is: &, < and > become
  // entities, and the quotes stay as written.
  const core::UpdateNotice n = ComposeUpdateNotice(Entry(), NoticeServer{false, true});
  EXPECT_EQ(n.notice.body, "\"Россия &amp; &lt;СНГ&gt; \"2025\"\"\nДоступная версия: 2025.10");
}

TEST(UpdateNotice, BodyLinesCannotBreakOrGrowWithoutBound) {
  TUpdateRec rec = Entry();
  // Each of the newline, carriage return, escape and invalid byte becomes one '?', so the product
  // line stays a single line inside its quotes.
  rec.Region = "A\nB\r\x1B[31m\xFF";
  rec.Version = std::string(600, 'x') + "я";
  const std::string body = ComposeUpdateNotice(rec, NoticeServer{}).notice.body;
  EXPECT_EQ(body.substr(0, body.find('\n')), "\"A?B??[31m?\"");
  const std::string version = body.substr(body.find('\n') + 1);
  // The version line is cut at 512 bytes and ends in "…". The prefix takes 33 bytes (16 Cyrillic
  // letters at 2 bytes each, plus a colon and a space), which leaves 479 x's.
  EXPECT_EQ(version, ("Доступная версия: " + std::string(600, 'x')).substr(0, 512) + "…");

  // A cut that falls inside a two-byte character leaves the whole character out.
  const std::string prefix = "Доступная версия: ";
  // 33 bytes of prefix and 478 x's make 511 bytes. The first "я" would end at byte 513, past the
  // bound, so the line stops at 511 bytes and gets "…".
  rec.Version = std::string(511 - prefix.size(), 'x') + "яяя";
  const std::string cut = ComposeUpdateNotice(rec, NoticeServer{}).notice.body;
  EXPECT_EQ(cut.substr(cut.find('\n') + 1), prefix + std::string(511 - prefix.size(), 'x') + "…");
}

// Each key appears only when its address passes the link rule after trimming. An address of blanks
// trims to nothing, and "-x http…" fails the scheme test. Keys come in the order info, then
// download.
TEST(UpdateNotice, ActionsOnlyForLinksTheReportOpens) {
  struct Row {
    const char* info;
    const char* url;
    std::vector<std::string> keys;
  };
  const Row rows[] = {
      {"https://127.0.0.1/info", "http://127.0.0.1/d", {"info", "download"}},
      {"mailto:maps@127.0.0.1", "", {"info"}},
      {"javascript:alert(1)", "HTTP://127.0.0.1/d", {"download"}},
      {"file:///etc/passwd", "-x http://127.0.0.1/", {}},
      {"", "  ", {}},
  };
  for (const Row& row : rows) {
    TUpdateRec rec = Entry();
    rec.InfoUrl = row.info;
    rec.Url = row.url;
    // Here the server shows actions but reads no markup.
    const core::UpdateNotice n = ComposeUpdateNotice(rec, NoticeServer{true, false});
    std::vector<std::string> keys;
    for (const auto& [key, label] : n.notice.actions) {
      keys.push_back(key);
      EXPECT_EQ(label, key == "info" ? "Подробнее" : "Скачать");
    }
    EXPECT_EQ(keys, row.keys) << row.info << " " << row.url;
    // Each action has exactly one link under its key, and a refused address gets neither.
    EXPECT_EQ(n.links.size(), row.keys.size());
  }
  const core::UpdateNotice n = ComposeUpdateNotice(Entry(), NoticeServer{true, false});
  // The offered link is the trimmed address, not the catalogue's raw text.
  EXPECT_EQ(n.links.at("download"), "http://127.0.0.1/download");  // without the catalogue's white space
  EXPECT_EQ(n.links.at("info"), "https://127.0.0.1/info");
}

// What an injected opener was asked to open.
struct Opened {
  std::vector<std::string> urls;
  // The returned opener keeps a pointer to this Opened, so it must not be called after the Opened
  // is gone. Returning true reports success.
  platform::UrlOpener Opener() {
    return [this](const std::string& url, std::string*) {
      urls.push_back(url);
      return true;
    };
  }
};

TEST(NoticeLinks, AnActionOpensItsNoticesLinkOnly) {
  core::NoticeLinks links;
  links.Remember(5, {{"info", "https://127.0.0.1/i5"}, {"download", "http://127.0.0.1/d5"}});
  links.Remember(6, {{"download", "http://127.0.0.1/d6"}});
  Opened opened;
  std::string error;
  EXPECT_EQ(links.Handle({NoticeEvent::Kind::kActionInvoked, 5, "download", 0}, opened.Opener(), &error),
            "http://127.0.0.1/d5");
  // Notice 6 remembered no "info" link, notice 9 was never remembered, and "default" is not a
  // remembered key. In each case Handle opens nothing and returns "".
  EXPECT_EQ(links.Handle({NoticeEvent::Kind::kActionInvoked, 6, "info", 0}, opened.Opener(), &error), "");
  EXPECT_EQ(links.Handle({NoticeEvent::Kind::kActionInvoked, 9, "download", 0}, opened.Opener(), &error), "");
  EXPECT_EQ(links.Handle({NoticeEvent::Kind::kActionInvoked, 5, "default", 0}, opened.Opener(), &error), "");
  // A closed event forgets notice 5, so its "info" link can no longer be opened afterwards.
  links.Handle({NoticeEvent::Kind::kClosed, 5, "", 2}, opened.Opener(), &error);
  EXPECT_EQ(links.Handle({NoticeEvent::Kind::kActionInvoked, 5, "info", 0}, opened.Opener(), &error), "");
  EXPECT_EQ(opened.urls, (std::vector<std::string>{"http://127.0.0.1/d5"}));
  // Only notice 6 is still remembered.
  EXPECT_EQ(links.size(), 1u);

  // Whatever was remembered, only a link of the link rule is opened at the door.
  links.Remember(7, {{"info", "javascript:alert(1)"}, {"download", "file:///etc/passwd"}});
  // Handle checks the link rule again when it opens, whatever Remember accepted. Neither address
  // reaches the opener.
  EXPECT_EQ(links.Handle({NoticeEvent::Kind::kActionInvoked, 7, "info", 0}, opened.Opener(), &error), "");
  EXPECT_EQ(links.Handle({NoticeEvent::Kind::kActionInvoked, 7, "download", 0}, opened.Opener(), &error), "");
  EXPECT_EQ(opened.urls, (std::vector<std::string>{"http://127.0.0.1/d5"}));
  links.Handle({NoticeEvent::Kind::kClosed, 7, "", 2}, opened.Opener(), &error);

  // A failed opener is reported.
  const platform::UrlOpener failing = [](const std::string&, std::string* why) {
    *why = "no opener";
    return false;
  };
  // When the opener fails, Handle returns "" and copies the opener's reason into error.
  EXPECT_EQ(links.Handle({NoticeEvent::Kind::kActionInvoked, 6, "download", 0}, failing, &error), "");
  EXPECT_EQ(error, "no opener");
}

TEST(NoticeLinks, KeepsTheLatestNoticesOnly) {
  core::NoticeLinks links;
  // Only the latest 64 notices are kept, oldest dropped first. Of ids 1 to 100, ids 1 to 36 go and
  // ids 37 to 100 stay.
  for (uint32_t id = 1; id <= 100; ++id) links.Remember(id, {{"info", "http://127.0.0.1/" + std::to_string(id)}});
  EXPECT_EQ(links.size(), 64u);
  EXPECT_EQ(links.LinkFor(36, "info"), "");
  EXPECT_EQ(links.LinkFor(37, "info"), "http://127.0.0.1/37");
  EXPECT_EQ(links.LinkFor(100, "info"), "http://127.0.0.1/100");
}

TEST(UpdateNoticeOnTheDesktop, AChosenActionOpensItsLink) {
  // The peer runs a notification server that reports body, markup and actions. NoticeServerOf
  // reads these from the notifier, so the notice gets both the escaped body and its actions.
  test_support::NotificationPeer peer(test_support::ScratchDir() / "bus",
                                      test_support::NotificationPeer::Server::kRunning, "body body-markup actions");
  platform::Notifier notifier;
  ASSERT_EQ(notifier.Connect(), platform::NotifierState::kReady);
  const core::UpdateNotice n = ComposeUpdateNotice(Entry(), core::NoticeServerOf(notifier));
  const uint32_t id = notifier.Notify(n.notice);
  ASSERT_NE(id, 0u);
  core::NoticeLinks links;
  links.Remember(id, n.links);

  const std::vector<test_support::NotifyCall> calls = peer.NotifyCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "Для продукта доступно обновление");
  EXPECT_EQ(calls[0].body, "\"Россия &amp; &lt;СНГ&gt; \"2025\"\"\nДоступная версия: 2025.10");
  // Actions go over the bus as a flat list of key and label pairs.
  EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"info", "Подробнее", "download", "Скачать"}));
  EXPECT_EQ(calls[0].hints.at("desktop-entry"), "ru.ulvenor.ulvenor");

  // This event carries an id that was never remembered, so Handle must ignore it.
  peer.EmitActionInvoked(id + 1, "download");  // another notice's (another program's)
  peer.EmitActionInvoked(id, "download");
  Opened opened;
  std::vector<NoticeEvent> events;
  // The two signals may come in separate batches. An empty batch means the wait ended without an
  // event, and that fails the test.
  while (events.size() < 2) {
    std::vector<NoticeEvent> more = test_support::AwaitNoticeEvents(notifier);
    ASSERT_FALSE(more.empty());
    events.insert(events.end(), more.begin(), more.end());
  }
  // A null error pointer is passed, and no opener here fails.
  for (const NoticeEvent& event : events) links.Handle(event, opened.Opener(), nullptr);
  EXPECT_EQ(opened.urls, (std::vector<std::string>{"http://127.0.0.1/download"}));
}

TEST(UpdateNoticeOnTheDesktop, AServerWithoutActionsGetsNone) {
  test_support::NotificationPeer peer(test_support::ScratchDir() / "bus",
                                      test_support::NotificationPeer::Server::kRunning, "body");
  platform::Notifier notifier;
  ASSERT_EQ(notifier.Connect(), platform::NotifierState::kReady);
  ASSERT_NE(notifier.Notify(ComposeUpdateNotice(Entry(), core::NoticeServerOf(notifier)).notice), 0u);
  const std::vector<test_support::NotifyCall> calls = peer.NotifyCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].actions.empty());
  EXPECT_EQ(calls[0].body, "\"Россия & <СНГ> \"2025\"\"\nДоступная версия: 2025.10");
}

}  // namespace
