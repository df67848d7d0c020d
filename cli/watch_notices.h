// The watcher's desktop notices: one notice per update offered, and the link of the action the
// user chooses on it opened with the desktop's opener. Without a notification server the watcher
// says so once and goes on with its lines.
#ifndef ULVENOR_CLI_WATCH_NOTICES_H_
#define ULVENOR_CLI_WATCH_NOTICES_H_

#include <functional>
#include <string>
#include <vector>

#include "cli/cli_output.h"
#include "core/notice.h"
#include "platform/bus/notifications.h"
#include "platform/process/url_opener.h"

namespace cli {

class WatchNotices {
 public:
  // `note` takes one cause for standard error; `open` opens a link (the desktop's opener by default).
  WatchNotices(std::function<void(const std::string&)> note, platform::UrlOpener open = platform::DesktopUrlOpener(),
               platform::NotifierOptions options = {});

  // Connects to the notification server; without one, says so once. `stopped` gives up at once.
  void Start(const std::function<bool()>& stopped);
  // One notice for the first product of `matches`. A server that went away is looked for again
  // once; without it the notice is not shown (the line on standard output stays the only word).
  void Notify(const std::vector<CliMatch>& matches, const std::function<bool()>& stopped);
  // Readable when the server has told something; -1 when there is no server.
  int descriptor() const { return notifier_.event_fd(); }
  // Takes what the server told: a chosen action opens its link.
  void Take();

 private:
  std::function<void(const std::string&)> note_;
  platform::UrlOpener open_;
  platform::Notifier notifier_;
  core::NoticeLinks links_;
  bool said_none_ = false;
};

}  // namespace cli

#endif  // ULVENOR_CLI_WATCH_NOTICES_H_
