/*
 * Builds the update notice from a catalogue record and the server's stated capabilities, returning
 * the notice together with a map from action key to link. NoticeLinks keeps such maps under the id
 * the server gave each notice. Handle looks a chosen action up by id and key, checks the link
 * again and opens it, and forgets a notice once it is closed.
 */
#include "core/notice.h"

#include <algorithm>

#include "common/printable.h"
#include "core/appname.h"
#include "core/check.h"
#include "core/links.h"

#ifndef ULVENOR_APP_ID
#error "ULVENOR_APP_ID must name the program's application id (a build setting)"
#endif

namespace core {

namespace {

constexpr size_t kMaxBodyLineBytes = 512;
constexpr size_t kMaxNotices = 64;

// One line of printable UTF-8, cut at a character's start so that it stays valid UTF-8.
std::string BodyLine(const std::string& text) {
  std::string line = ulvenor::PrintableText(text);
  if (line.size() <= kMaxBodyLineBytes) return line;
  size_t end = kMaxBodyLineBytes;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  line.resize(end);
  return line + "…";
}

}  // namespace

std::string AppId() { return ULVENOR_APP_ID; }

NoticeServer NoticeServerOf(const platform::Notifier& notifier) {
  return {notifier.Has("actions"), notifier.Has("body-markup")};
}

UpdateNotice ComposeUpdateNotice(const updatelist::TUpdateRec& rec, const NoticeServer& server) {
  UpdateNotice out;
  platform::Notice& n = out.notice;
  n.app_name = AppName;
  n.icon = AppId();
  n.image_path = AppId();
  n.desktop_entry = AppId();
  n.summary = kUpdateLine;
  for (const ReportLine& line : ProductLines(rec)) {
    const std::string text = BodyLine(line.before + line.value + line.after);
    if (!n.body.empty()) n.body += "\n";
    n.body += server.body_markup ? MarkupTextEscape(text) : text;
  }
  if (server.actions) {
    // Each entry pairs an action key with its label and the record field holding its link. An
    // action is added only when its link passes OfferedLink, so n.actions and out.links always
    // hold the same keys.
    const std::pair<const char*, std::pair<const char*, const std::string*>> actions[] = {
        {kInfoAction, {kInfoActionLabel, &rec.InfoUrl}}, {kDownloadAction, {kDownloadActionLabel, &rec.Url}}};
    for (const auto& [key, action] : actions) {
      // The link the report shows, or no action.
      const std::string link = OfferedLink(*action.second);
      if (link.empty()) continue;
      n.actions.emplace_back(key, action.first);
      out.links.emplace(key, link);
    }
  }
  return out;
}

void NoticeLinks::Remember(uint32_t id, std::map<std::string, std::string> links) {
  // A reused id drops its old entry first, so an id never appears twice, and an empty map leaves
  // it forgotten. At 64 entries the oldest is popped before the new one is appended.
  std::erase_if(kept_, [id](const auto& kept) { return kept.first == id; });
  if (links.empty()) return;
  if (kept_.size() >= kMaxNotices) kept_.pop_front();
  kept_.emplace_back(id, std::move(links));
}

std::string NoticeLinks::LinkFor(uint32_t id, const std::string& action) const {
  for (const auto& [kept_id, links] : kept_) {
    if (kept_id != id) continue;
    const auto it = links.find(action);
    return it == links.end() ? std::string() : it->second;
  }
  return {};
}

std::string NoticeLinks::Handle(const platform::NoticeEvent& event, const platform::UrlOpener& open,
                                std::string* error) {
  if (event.kind == platform::NoticeEvent::Kind::kClosed) {
    std::erase_if(kept_, [&event](const auto& kept) { return kept.first == event.id; });
    return {};
  }
  const std::string link = LinkFor(event.id, event.action);
  // The link rule again, at the door: whatever was remembered, only such a link is opened.
  if (link.empty() || !IsOpenableLink(link) || !open) return {};
  std::string why;
  if (!open(link, &why)) {
    if (error != nullptr) *error = why;
    return {};
  }
  return link;
}

}  // namespace core
