#include "cli/watch_notices.h"

#include <utility>

namespace cli {

WatchNotices::WatchNotices(std::function<void(const std::string&)> note, platform::UrlOpener open,
                           platform::NotifierOptions options)
    : note_(std::move(note)), open_(std::move(open)), notifier_(options) {}

void WatchNotices::Start(const std::function<bool()>& stopped) {
  std::string reason;
  const platform::NotifierState state = notifier_.Connect(stopped, &reason);
  if (state == platform::NotifierState::kReady || state == platform::NotifierState::kStopped) return;
  if (!said_none_) note_("no desktop notices: " + reason);
  said_none_ = true;
}

void WatchNotices::Notify(const std::vector<CliMatch>& matches, const std::function<bool()>& stopped) {
  if (matches.empty()) return;
  if (!notifier_.ready()) Start(stopped);
  if (!notifier_.ready()) return;
  const core::UpdateNotice notice = core::ComposeUpdateNotice(matches.front().product, core::NoticeServerOf(notifier_));
  std::string error;
  const uint32_t id = notifier_.Notify(notice.notice, stopped, &error);
  if (id == 0) {
    if (!stopped || !stopped()) note_("the update notice could not be shown: " + error);
  } else {
    links_.Remember(id, notice.links);
  }
  Take();  // what arrived during the call is off the descriptor already
}

void WatchNotices::Take() {
  for (const platform::NoticeEvent& event : notifier_.TakeEvents()) {
    std::string error;
    links_.Handle(event, open_, &error);
    if (!error.empty()) note_("the link could not be opened: " + error);
  }
  platform::ReapUrlOpeners();
}

}  // namespace cli
