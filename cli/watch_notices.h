// The watcher's desktop notices, sent and answered on a thread of their own so that a notification
// server that is slow, frozen or gone never holds the watcher's loop: one notice per volume, which
// takes the place of that volume's earlier one; a click on its body opens the information page,
// its actions open the report's links or turn the watcher off for this user. A server that cannot
// be reached is said once on standard error, and again only after it has shown a notice since.
#ifndef ULVENOR_CLI_WATCH_NOTICES_H_
#define ULVENOR_CLI_WATCH_NOTICES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_output.h"
#include "core/notice.h"
#include "platform/bus/notifications.h"
#include "platform/process/url_opener.h"
#include "platform/process/wakeup.h"

namespace cli {

// The action that turns the watcher off for this user.
inline constexpr char kOffAction[] = "off";
inline constexpr char kOffActionLabel[] = "Больше не сообщать";
// The action of a click on the notice's body, as the notification servers name it.
inline constexpr char kDefaultAction[] = "default";

struct WatchNoticeParties {
  // One cause for standard error (called on the notices' thread).
  std::function<void(const std::string&)> note;
  platform::UrlOpener open = platform::DesktopUrlOpener();
  // The user chose "Больше не сообщать" (called on the notices' thread); empty: the action is not
  // offered.
  std::function<void()> turn_off;
  platform::NotifierOptions options = {};
  // Readable once the program stops; `stopped` answers whether it has.
  int stop_descriptor = -1;
  std::function<bool()> stopped;
};

class WatchNotices {
 public:
  // Starts the notices' thread, which connects to the notification server at once.
  explicit WatchNotices(WatchNoticeParties parties);
  // Ends the thread: a call to the server under way is given up at once.
  ~WatchNotices();
  WatchNotices(const WatchNotices&) = delete;
  WatchNotices& operator=(const WatchNotices&) = delete;

  // A notice for the first product of `matches`, found on `volume` (any text that names it while
  // it stays plugged where it is). Never waits: the notice goes out from the notices' thread; of
  // several for one volume not yet sent, the last one goes.
  void Post(const std::string& volume, const std::vector<CliMatch>& matches);

 private:
  void Run();
  void Send(const std::string& volume, const std::vector<CliMatch>& matches);
  void TakeEvents();
  // Says `text` unless a failure has been said since the last notice shown.
  void Fail(const std::string& text);
  bool Stopped() const { return parties_.stopped && parties_.stopped(); }

  WatchNoticeParties parties_;
  platform::Notifier notifier_;
  core::NoticeLinks links_;
  std::map<std::string, uint32_t> shown_;  // volume -> its notice's id, while shown
  bool failing_ = false;                   // a failure has been said, and no notice shown since
  std::mutex mu_;                          // guards posted_ and quit_
  std::map<std::string, std::vector<CliMatch>> posted_;
  bool quit_ = false;
  platform::Wakeup wake_;
  std::thread thread_;
};

}  // namespace cli

#endif  // ULVENOR_CLI_WATCH_NOTICES_H_
