/*
 * Holds the window-free parts of a check: a catalogue search that visits entries in order and
 * hands each product the finder locates to a callback, and a report built once by Report, then
 * shown as escaped HTML, as plain lines or as its two product lines. Both searches share Search
 * and differ only in whether the callback ends the walk.
 */
#include "core/check.h"

#include "core/appname.h"

namespace core {

// Plain concatenation, so temp_dir must end with a separator: "/tmp/" gives "/tmp/Ulvenor.xml".
std::filesystem::path CataloguePath(const std::string& temp_dir) { return temp_dir + AppName + ".xml"; }

namespace {

// Calls on_match for every entry found, in catalogue order, until it answers false.
template <typename OnMatch>
void Search(const std::vector<updatelist::TUpdateRec>& list, const FindProduct& find, OnMatch on_match) {
  const size_t count = list.size();  // taken once
  for (size_t i = 0; i < count; ++i) {
    if (list[i].Id == -1) continue;  // unreadable entry
    std::optional<std::filesystem::path> file = find(list[i].Id);
    // An id the finder does not find moves on to the next entry; on_match answering false ends the
    // walk.
    if (file && !on_match(Found{i, std::move(*file)})) return;
  }
}

}  // namespace

std::optional<Found> SearchUpdateList(const std::vector<updatelist::TUpdateRec>& list, const FindProduct& find) {
  std::optional<Found> found;
  Search(list, find, [&](Found match) {
    found = std::move(match);
    return false;  // the first match decides
  });
  return found;
}

std::vector<Found> SearchUpdateListAll(const std::vector<updatelist::TUpdateRec>& list, const FindProduct& find) {
  std::vector<Found> found;
  Search(list, find, [&](Found match) {
    found.push_back(std::move(match));
    return true;
  });
  return found;
}

namespace {

std::string Escape(const std::string& text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes ? "&quot;" : "\"";
        break;
      case '\'':
        out += quotes ? "&#39;" : "'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Where Report puts the product's name and the version on offer.
constexpr size_t kRegionLine = 1;
// Indices into Report's list (the quoted Region and the version line); they must follow any
// reordering of Report.
constexpr size_t kVersionLine = 6;

}  // namespace

std::string HtmlEscape(const std::string& text) { return Escape(text, true); }

std::string MarkupTextEscape(const std::string& text) { return Escape(text, false); }

std::vector<ReportLine> Report(const updatelist::TUpdateRec& rec) {
  auto text = [](std::string fixed) { return ReportLine{std::move(fixed), "", "", false}; };
  // Only what OfferedLink returns is kept: an empty answer, for a refused or empty text, leaves
  // value empty and link false, so no anchor is drawn.
  auto link = [](const std::string& text) {
    std::string address = OfferedLink(text);
    const bool offered = !address.empty();
    return ReportLine{"", std::move(address), "", offered};
  };
  return {text("У Вас установлен продукт"),
          ReportLine{"\"", rec.Region, "\"", false},
          text(""),
          text("Рекомендуется прочитать перед установкой:"),
          link(rec.InfoUrl),
          text(""),
          ReportLine{"Доступная версия: ", rec.Version, "", false},
          text(""),
          text("Ссылка для загрузки:"),
          link(rec.Url)};
}

std::vector<ReportLine> ProductLines(const updatelist::TUpdateRec& rec) {
  const std::vector<ReportLine> lines = Report(rec);
  // Taking them from Report keeps them the same as the full report's, quotes around Region
  // included.
  return {lines[kRegionLine], lines[kVersionLine]};
}

std::string ComposeReport(const updatelist::TUpdateRec& rec) {
  // The system's own text holds no markup and goes in as it is; catalogue texts are escaped.
  std::string html;
  const std::vector<ReportLine> lines = Report(rec);
  for (size_t i = 0; i < lines.size(); ++i) {
    const ReportLine& line = lines[i];
    if (i > 0) html += "<br>";
    // Only value is escaped, since before and after are fixed texts; a link puts the same escaped
    // address in href and as its text.
    const std::string value = HtmlEscape(line.value);
    html += line.before;
    html += line.link ? "<a href=\"" + value + "\">" + value + "</a>" : value;
    html += line.after;
  }
  return html;
}

std::vector<std::string> ReportLines(const updatelist::TUpdateRec& rec) {
  std::vector<std::string> lines;
  // No escaping here, as plain lines are not read as markup.
  for (const ReportLine& line : Report(rec)) lines.push_back(line.before + line.value + line.after);
  return lines;
}

}  // namespace core
