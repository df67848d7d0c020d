#include "core/check.h"

#include "common/ascii.h"

namespace core {

namespace {

template <typename OnMatch>
void Search(const std::vector<updatelist::TUpdateRec>& list, const std::function<bool(int32_t)>& installed,
            OnMatch on_match) {
  const size_t count = list.size();  // taken once
  for (size_t i = 0; i < count; ++i) {
    if (list[i].Id == -1) continue;  // unreadable entry
    if (installed(list[i].Id) && !on_match(static_cast<int>(i))) return;
  }
}

}  // namespace

int SearchUpdateList(const std::vector<updatelist::TUpdateRec>& list, const std::function<bool(int32_t)>& installed) {
  int found = -1;
  Search(list, installed, [&](int i) {
    found = i;
    return false;  // the first match decides
  });
  return found;
}

std::vector<int> SearchUpdateListAll(const std::vector<updatelist::TUpdateRec>& list,
                                     const std::function<bool(int32_t)>& installed) {
  std::vector<int> found;
  Search(list, installed, [&](int i) {
    found.push_back(i);
    return true;
  });
  return found;
}

std::string LinkAddress(const std::string& text) {
  constexpr const char* kXmlSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kXmlSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kXmlSpace) - first + 1);
}

std::string HtmlEscape(const std::string& text) {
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
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ComposeReport(const updatelist::TUpdateRec& rec) {
  const std::string info = HtmlEscape(LinkAddress(rec.InfoUrl));
  const std::string url = HtmlEscape(LinkAddress(rec.Url));
  return "У Вас установлен продукт<br>\"" + HtmlEscape(rec.Region) +
         "\"<br><br>Рекомендуется прочитать перед установкой:<br><a href=\"" + info + "\">" + info +
         "</a><br><br>Доступная версия: " + HtmlEscape(rec.Version) + "<br><br>Ссылка для загрузки:<br><a href=\"" +
         url + "\">" + url + "</a>";
}

std::vector<std::string> ReportLines(const updatelist::TUpdateRec& rec) {
  return {"У Вас установлен продукт",
          "\"" + rec.Region + "\"",
          "",
          "Рекомендуется прочитать перед установкой:",
          LinkAddress(rec.InfoUrl),
          "",
          "Доступная версия: " + rec.Version,
          "",
          "Ссылка для загрузки:",
          LinkAddress(rec.Url)};
}

bool IsOpenableLink(const std::string& target) {
  return ulvenor::StartsWithIgnoringAsciiCase(target, "http://") ||
         ulvenor::StartsWithIgnoringAsciiCase(target, "https://") ||
         ulvenor::StartsWithIgnoringAsciiCase(target, "mailto:");
}

}  // namespace core
