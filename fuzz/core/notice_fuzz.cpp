// The desktop notice of an update: its text and the links its actions open. Input: the fields
// server, region, version, infourl, url and events, separated by NUL bytes. The server field names
// what the server can do ('a' actions, 'm' body markup); the events are pairs of bytes (what, the
// notice's id) run on the notices' links: the notice remembered under that id, an action chosen on
// it (its own two, or another key), its closing. Checks: the body is the report's two product
// lines, each one line of printable UTF-8 cut at 512 bytes, and with markup the same text escaped
// and nothing else; an action is offered only with an openable link of its own, trimmed; a chosen
// action opens that link and nothing else, once, and never after its notice closed; at most 64
// notices are kept.
//
// Run: scripts/fuzz 60 notice_fuzz
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/printable.h"
#include "core/appname.h"
#include "core/check.h"
#include "core/notice.h"
#include "fuzz/fuzz_utf8.h"

namespace {

using fuzz_utf8::ValidUtf8;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::string_view kEllipsis = "…";

std::vector<std::string> Lines(const std::string& body) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = body.find('\n', start);
    lines.push_back(body.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// The markup body read back as text: only the three escapes, and no tag.
bool Unescape(const std::string& markup, std::string* text) {
  text->clear();
  for (size_t i = 0; i < markup.size(); ++i) {
    if (markup[i] == '<' || markup[i] == '>') return false;
    if (markup[i] != '&') {
      *text += markup[i];
      continue;
    }
    const std::string_view rest = std::string_view(markup).substr(i);
    if (rest.starts_with("&amp;")) {
      *text += '&';
      i += 4;
    } else if (rest.starts_with("&lt;")) {
      *text += '<';
      i += 3;
    } else if (rest.starts_with("&gt;")) {
      *text += '>';
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// One body line: the whole text as printable, or its first 512 bytes or fewer cut at a character's
// start, then an ellipsis.
void CheckLine(const std::string& line, const std::string& whole) {
  Check(ValidUtf8(line));
  const std::string printable = ulvenor::PrintableText(whole);
  if (line == printable) {
    Check(line.size() <= 512);
  } else {
    Check(printable.size() > 512 && line.ends_with(kEllipsis));
    const std::string_view kept = std::string_view(line).substr(0, line.size() - kEllipsis.size());
    Check(kept.size() <= 512 && kept.size() > 512 - 4 && std::string_view(printable).starts_with(kept));
  }
  for (size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    Check(b >= 0x20 && b != 0x7F);
    // No C1 control (C2 80..9F), no line or paragraph separator (E2 80 A8, E2 80 A9).
    if (b == 0xC2) Check(static_cast<unsigned char>(line[i + 1]) > 0x9F);
    if (b == 0xE2 && static_cast<unsigned char>(line[i + 1]) == 0x80) {
      Check(static_cast<unsigned char>(line[i + 2]) != 0xA8 && static_cast<unsigned char>(line[i + 2]) != 0xA9);
    }
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int k = 0; k < 5; ++k) {
    const size_t nul = rest.find('\0');
    fields.emplace_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  const std::string_view events = rest;

  core::NoticeServer server;
  server.actions = fields[0].find('a') != std::string::npos;
  server.body_markup = fields[0].find('m') != std::string::npos;
  updatelist::TUpdateRec rec;
  rec.Id = 7;
  rec.Region = fields[1];
  rec.Version = fields[2];
  rec.InfoUrl = fields[3];
  rec.Url = fields[4];

  const core::UpdateNotice plain = core::ComposeUpdateNotice(rec, {server.actions, false});
  const core::UpdateNotice notice = core::ComposeUpdateNotice(rec, server);
  const platform::Notice& n = notice.notice;
  Check(n.app_name == AppName && n.summary == core::kUpdateLine);
  Check(n.icon == core::AppId() && n.desktop_entry == core::AppId() && n.image_path == core::AppId());

  // The body: the two product lines, escaped for a server that reads markup.
  const std::vector<std::string> lines = Lines(plain.notice.body);
  const std::vector<core::ReportLine> product = core::ProductLines(rec);
  Check(lines.size() == product.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    CheckLine(lines[i], product[i].before + product[i].value + product[i].after);
  }
  if (server.body_markup) {
    std::string text;
    Check(Unescape(n.body, &text) && text == plain.notice.body);
  } else {
    Check(n.body == plain.notice.body);
  }

  // The actions: each with an openable, trimmed link of its own; none without the capability.
  Check(n.actions.size() == notice.links.size());
  if (!server.actions) Check(n.actions.empty());
  for (const auto& [key, label] : n.actions) {
    const bool info = key == core::kInfoAction;
    Check(info || key == core::kDownloadAction);
    Check(label == (info ? core::kInfoActionLabel : core::kDownloadActionLabel));
    const auto link = notice.links.find(key);
    Check(link != notice.links.end());
    Check(link->second == core::OfferedLink(info ? rec.InfoUrl : rec.Url));
    Check(core::IsOpenableLink(link->second) && link->second.size() <= core::kMaxLinkBytes);
  }
  for (const char* key : {core::kInfoAction, core::kDownloadAction}) {
    const std::string link = core::OfferedLink(key == core::kInfoAction ? rec.InfoUrl : rec.Url);
    if (server.actions && !link.empty()) Check(notice.links.count(key) == 1);
  }

  // The events on the notices' links; `shown` is what each id should open, as far as it is known.
  core::NoticeLinks kept;
  std::map<uint32_t, std::map<std::string, std::string>> shown;
  std::vector<std::string> opened;
  const platform::UrlOpener open = [&opened](const std::string& url, std::string* error) {
    opened.push_back(url);
    // An opener that fails for some links: its reason comes back.
    if (url.size() % 3 == 0) {
      *error = "no opener";
      return false;
    }
    return true;
  };
  for (size_t i = 0; i + 1 < events.size(); i += 2) {
    const auto what = static_cast<uint8_t>(events[i]);
    const auto id = static_cast<uint8_t>(events[i + 1]);
    opened.clear();
    if (what % 4 == 0) {
      kept.Remember(id, notice.links);
      shown.erase(id);
      if (!notice.links.empty()) shown[id] = notice.links;
      for (const auto& [key, link] : notice.links) Check(kept.LinkFor(id, key) == link);
    } else if (what % 4 == 3) {
      platform::NoticeEvent closed;
      closed.id = id;
      closed.reason = what >> 2;
      Check(kept.Handle(closed, open, nullptr).empty() && opened.empty());
      shown.erase(id);
      Check(kept.LinkFor(id, core::kInfoAction).empty() && kept.LinkFor(id, core::kDownloadAction).empty());
    } else {
      platform::NoticeEvent chosen;
      chosen.kind = platform::NoticeEvent::Kind::kActionInvoked;
      chosen.id = id;
      chosen.action = what % 4 == 1 ? core::kInfoAction : (what & 4) ? core::kDownloadAction : "default";
      std::string error;
      const std::string link = kept.Handle(chosen, open, &error);
      Check(opened.size() <= 1);
      if (!opened.empty()) {
        // Only a link remembered for that notice and action; a notice pushed out is forgotten.
        Check(shown.count(id) == 1 && shown[id].count(chosen.action) == 1);
        Check(opened[0] == shown[id][chosen.action] && core::IsOpenableLink(opened[0]));
        Check(link.empty() ? !error.empty() : (link == opened[0] && error.empty()));
      } else {
        Check(link.empty());
      }
    }
    Check(kept.size() <= 64);
  }
  return 0;
}
