// The desktop's notifications: notices shown by the notification server of the user's session, and
// what the user does with them (an action chosen, the notice closed). Linux: the
// org.freedesktop.Notifications service on the session bus, spoken to through sd-bus
// (notifications_posix.cpp). Every wait on the bus has a deadline of its own, the connection's
// handshake included, and gives up at once on a stop; nothing waits on the bus when the connection
// is closed.
#ifndef ULVENOR_PLATFORM_NOTIFICATIONS_H_
#define ULVENOR_PLATFORM_NOTIFICATIONS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// One notice as the server takes it. Texts are UTF-8; the body is already in the form the server
// reads (escaped when it reads markup).
struct Notice {
  std::string app_name;
  std::string icon;  // the application's icon: a theme icon name or an absolute file name; empty: none
  std::string summary;
  std::string body;
  // (key, label) pairs; the server reports the key of the one chosen. Only for a server that has
  // the "actions" capability.
  std::vector<std::pair<std::string, std::string>> actions;
  std::string desktop_entry;       // hint: the desktop file's name without ".desktop"; empty: none
  std::string image_path;          // hint: a theme icon name or a file:// URI; empty: none
  int32_t expire_timeout_ms = -1;  // -1: the server's own default
  uint32_t replaces_id = 0;        // the id of an earlier notice this one takes the place of; 0: none
};

// Something the server told about a notice.
struct NoticeEvent {
  enum class Kind { kActionInvoked, kClosed };
  Kind kind = Kind::kClosed;
  uint32_t id = 0;      // the notice's, as Notify answered it
  std::string action;   // kActionInvoked: the action's key
  uint32_t reason = 0;  // kClosed: 1 expired, 2 dismissed by the user, 3 closed by a call, 4 other
};

// Whether notices can be shown, as Connect finds out.
enum class NotifierState {
  kReady,     // the server answered its capabilities
  kNoBus,     // no session bus (a server, a service run outside the desktop session)
  kNoServer,  // the session bus runs, but no notification server answered in time
  kStopped,   // the caller's stop came first
};

struct NotifierOptions {
  // The connection's handshake, the subscriptions and the capabilities together.
  std::chrono::milliseconds connect_deadline{3000};
  // One Notify call.
  std::chrono::milliseconds call_deadline{3000};
};

// One connection to the server, used from one thread at a time.
class Notifier {
 public:
  explicit Notifier(NotifierOptions options = {});
  // Closes the connection without flushing or waiting.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Connects to the session bus, follows the server's signals about notices, and asks its
  // capabilities, within options.connect_deadline; `stopped` (asked about every 50 ms) gives up at
  // once. Anything but kReady leaves no connection; *reason then says why in one line.
  NotifierState Connect(const std::function<bool()>& stopped = {}, std::string* reason = nullptr);
  bool ready() const;

  // What the server said it can do ("actions", "body-markup", ...): at most 64 names, each at most
  // 64 bytes, printable ASCII only.
  const std::vector<std::string>& capabilities() const;
  bool Has(std::string_view capability) const;

  // Shows `notice` (in place of notice.replaces_id when that is still shown). The id the server gave it, or 0 with
  // *error set when the call failed, timed out (options.call_deadline) or was stopped. Signals that arrive meanwhile
  // are kept for TakeEvents.
  uint32_t Notify(const Notice& notice, const std::function<bool()>& stopped = {}, std::string* error = nullptr);

  // A descriptor that is readable when something has arrived (for poll's POLLIN); -1 when not
  // ready. It stays the same while the connection lives.
  int event_fd() const;
  // Takes in what has arrived, without waiting, and answers the events of it (at most 256 are
  // kept between two calls; older ones are dropped). Call it when event_fd() is readable, and after
  // each Notify: what arrived during the call was already read off the descriptor. A connection
  // that broke makes ready() false (Connect again to go on).
  std::vector<NoticeEvent> TakeEvents();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform

#endif  // ULVENOR_PLATFORM_NOTIFICATIONS_H_
