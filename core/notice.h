// The desktop notice that tells of an update offered for a product found on a drive: its texts,
// the actions that open the report's links, and which link an action chosen on a notice opens.
#ifndef ULVENOR_CORE_NOTICE_H_
#define ULVENOR_CORE_NOTICE_H_

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "catalogue/updatelist.h"
#include "platform/bus/notifications.h"
#include "platform/process/url_opener.h"

namespace core {

// The program's desktop entry and theme icon share its application id.
std::string AppId();

// Action keys of the notice.
inline constexpr char kInfoAction[] = "info";
inline constexpr char kDownloadAction[] = "download";
inline constexpr char kInfoActionLabel[] = "Подробнее";
inline constexpr char kDownloadActionLabel[] = "Скачать";

// What the notification server can do, as far as the notice is concerned.
struct NoticeServer {
  bool actions = false;      // it shows actions and reports the one chosen
  bool body_markup = false;  // it reads the body as markup
};

// The capabilities a server stated.
NoticeServer NoticeServerOf(const platform::Notifier& notifier);

struct UpdateNotice {
  platform::Notice notice;
  std::map<std::string, std::string> links;  // action key -> the link it opens
};

// The notice for `rec`, the catalogue's entry of a product found: app name "Ulvenor", the
// program's icon and desktop entry, the report's update line as its summary, and as its body the
// report's lines of the product and the version (each one line of printable text, cut at 512
// bytes, escaped when the server reads markup). When the server shows actions: "Подробнее" for
// `InfoUrl` and "Скачать" for `Url`, each only when the report's link rule lets it open.
UpdateNotice ComposeUpdateNotice(const updatelist::TUpdateRec& rec, const NoticeServer& server);

// The links of the notices shown, by the id the server gave each; the 64 latest are kept.
class NoticeLinks {
 public:
  void Remember(uint32_t id, std::map<std::string, std::string> links);
  // The link that `action` on notice `id` opens; empty when none (a notice of another program, an
  // action it does not have).
  std::string LinkFor(uint32_t id, const std::string& action) const;
  // Takes one event of the server: a chosen action has its link opened through `open` (the link is
  // answered); a closed notice is forgotten. Empty when nothing was opened; *error is set when
  // `open` failed.
  std::string Handle(const platform::NoticeEvent& event, const platform::UrlOpener& open, std::string* error);
  size_t size() const { return kept_.size(); }

 private:
  std::deque<std::pair<uint32_t, std::map<std::string, std::string>>> kept_;
};

}  // namespace core

#endif  // ULVENOR_CORE_NOTICE_H_
