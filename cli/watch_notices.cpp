/*
 * Post, called from the watch's thread, stores the matches per volume under the mutex and signals
 * the wake. The notices' thread connects at once, then loops: it waits on the wake, the notifier's
 * events and the stop, swaps out the posted map, sends each notice and handles the server's
 * events. shown_ maps each volume to its notice's id so that a new notice replaces the old one,
 * and links_ keeps each id's links for clicks. failing_ lets one failure through until a notice is
 * shown again. The destructor sets quit_ and signals the wake so that the loop returns before the
 * join.
 */
#include "cli/watch_notices.h"

#include <utility>

namespace cli {

namespace {

// Volumes whose notices are remembered; older ones are forgotten (a new notice of theirs then
// replaces nothing).
constexpr size_t kMaxVolumes = 64;

}  // namespace

WatchNotices::WatchNotices(WatchNoticeParties parties)
    : parties_(std::move(parties)), notifier_(parties_.options), thread_([this] { Run(); }) {}

WatchNotices::~WatchNotices() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  wake_.Signal();
  thread_.join();
}

void WatchNotices::Post(const std::string& volume, const std::vector<CliMatch>& matches) {
  // Send reads matches.front(), so an empty list is never queued.
  if (matches.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Overwrites a post for this volume that has not been sent yet, so only the latest goes out.
    posted_[volume] = matches;
  }
  wake_.Signal();
}

void WatchNotices::Fail(const std::string& text) {
  if (!failing_ && !Stopped()) parties_.note(text);
  failing_ = true;
}

void WatchNotices::Run() {
  // Connected at once, so that a desktop without notices is said at the start.
  std::string reason;
  const platform::NotifierState state = notifier_.Connect(parties_.stopped, &reason);
  if (state == platform::NotifierState::kNoBus || state == platform::NotifierState::kNoServer) {
    Fail("no desktop notices: " + reason);
  }
  for (;;) {
    const std::vector<platform::Waitable> watches = {
        {wake_.descriptor(), false}, {notifier_.event_fd(), false}, {parties_.stop_descriptor, false}};
    // Without a stop descriptor, a 200 ms timeout keeps the stop flag checked.
    platform::WaitForAny(watches, parties_.stop_descriptor < 0 ? 200 : -1);
    // Cleared on every wake-up, whatever woke the loop.
    wake_.Take();
    std::map<std::string, std::vector<CliMatch>> posted;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (quit_) return;
      posted.swap(posted_);
    }
    if (Stopped()) return;
    for (const auto& [volume, matches] : posted) Send(volume, matches);
    TakeEvents();
  }
}

void WatchNotices::Send(const std::string& volume, const std::vector<CliMatch>& matches) {
  if (!notifier_.ready()) {
    // Gone since (or never there): looked for again, once per notice.
    std::string reason;
    const platform::NotifierState state = notifier_.Connect(parties_.stopped, &reason);
    if (state == platform::NotifierState::kStopped) return;
    if (state != platform::NotifierState::kReady) {
      Fail("no desktop notices: " + reason);
      return;
    }
  }
  core::UpdateNotice notice = core::ComposeUpdateNotice(matches.front().product, core::NoticeServerOf(notifier_));
  if (notifier_.Has("actions")) {
    // A click on the body opens what "Подробнее" opens.
    const auto info = notice.links.find(core::kInfoAction);
    if (info != notice.links.end()) {
      notice.notice.actions.insert(notice.notice.actions.begin(), {kDefaultAction, core::kInfoActionLabel});
      notice.links.emplace(kDefaultAction, info->second);
    }
    if (parties_.turn_off) notice.notice.actions.emplace_back(kOffAction, kOffActionLabel);
  }
  const auto shown = shown_.find(volume);
  // 0 asks for a new notice; otherwise the server replaces this volume's notice that is still
  // shown.
  notice.notice.replaces_id = shown == shown_.end() ? 0 : shown->second;
  std::string error;
  const uint32_t id = notifier_.Notify(notice.notice, parties_.stopped, &error);
  // An id of 0 means the notice was not shown.
  if (id == 0) {
    if (!Stopped()) Fail("the update notice could not be shown: " + error);
    return;
  }
  failing_ = false;
  // Only a volume not yet in the map makes room: at 64 entries the entry first in key order is
  // dropped.
  if (shown == shown_.end() && shown_.size() >= kMaxVolumes) shown_.erase(shown_.begin());
  shown_[volume] = id;
  links_.Remember(id, notice.links);
}

void WatchNotices::TakeEvents() {
  for (const platform::NoticeEvent& event : notifier_.TakeEvents()) {
    if (event.kind == platform::NoticeEvent::Kind::kClosed) {
      // A closed notice forgets its volume, so that volume's next notice starts fresh.
      std::erase_if(shown_, [&event](const auto& kept) { return kept.second == event.id; });
    }
    if (event.kind == platform::NoticeEvent::Kind::kActionInvoked && event.action == kOffAction) {
      // Only on a notice of ours: another program's notice may have an action of that name.
      bool ours = false;
      // Matches the event against every notice still shown.
      for (const auto& [volume, id] : shown_) ours = ours || id == event.id;
      if (ours && parties_.turn_off) parties_.turn_off();
      continue;
    }
    std::string error;
    links_.Handle(event, parties_.open, &error);
    if (!error.empty()) parties_.note("the link could not be opened: " + error);
  }
  platform::ReapUrlOpeners();
}

}  // namespace cli
