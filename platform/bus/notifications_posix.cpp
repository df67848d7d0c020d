// The desktop's notification server on the session bus (org.freedesktop.Notifications), through
// sd-bus: GetCapabilities once, Notify per notice, and the server's ActionInvoked and
// NotificationClosed signals taken in while the caller polls the bus's descriptor.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>

#include "platform/bus/bus_posix.h"
#include "platform/bus/notifications.h"

namespace platform {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

// Bounds on what the server's answers can make us keep.
constexpr size_t kMaxCapabilities = 64;
constexpr size_t kMaxCapabilityBytes = 64;
constexpr size_t kMaxActionKeyBytes = 256;
constexpr size_t kMaxEvents = 256;
constexpr size_t kMaxReasonBytes = 300;
// How many queued messages one TakeEvents handles: a server that floods the bus cannot hold us.
constexpr int kMaxProcessPerTake = 1024;

uint64_t Usec(std::chrono::milliseconds ms) { return static_cast<uint64_t>(std::max<int64_t>(ms.count(), 1)) * 1000; }

bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// A line for standard error from a bus error or errno: printable ASCII, bounded.
std::string ReasonText(const sd_bus_error* error, int r) {
  std::string text;
  if (error != nullptr && sd_bus_error_is_set(error)) {
    text = error->name;
    if (error->message != nullptr) text += std::string(": ") + error->message;
  } else {
    text = std::strerror(r < 0 ? -r : EIO);
  }
  if (text.size() > kMaxReasonBytes) text.resize(kMaxReasonBytes);
  for (char& c : text) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return text;
}

}  // namespace

struct Notifier::State {
  NotifierOptions options;
  sd_bus* bus = nullptr;
  std::vector<sd_bus_slot*> slots;
  std::vector<std::string> capabilities;
  std::deque<NoticeEvent> events;

  void Close() {
    for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
    slots.clear();
    // Nothing is flushed on the way out: a bus that does not read must not hold the caller.
    if (bus != nullptr) sd_bus_close_unref(bus);
    bus = nullptr;
  }

  void Keep(NoticeEvent event) {
    if (events.size() >= kMaxEvents) events.pop_front();
    events.push_back(std::move(event));
  }

  static int OnActionInvoked(sd_bus_message* m, void* self, sd_bus_error*) {
    uint32_t id = 0;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "us", &id, &key) < 0 || key == nullptr) return 0;
    const std::string_view action(key);
    if (action.size() > kMaxActionKeyBytes) return 0;  // no key of ours is that long
    static_cast<State*>(self)->Keep({NoticeEvent::Kind::kActionInvoked, id, std::string(action), 0});
    return 0;
  }

  static int OnClosed(sd_bus_message* m, void* self, sd_bus_error*) {
    uint32_t id = 0;
    uint32_t reason = 0;
    if (sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
    static_cast<State*>(self)->Keep({NoticeEvent::Kind::kClosed, id, "", reason});
    return 0;
  }
};

Notifier::Notifier(NotifierOptions options) : state_(std::make_unique<State>()) { state_->options = options; }

Notifier::~Notifier() { state_->Close(); }

bool Notifier::ready() const { return state_->bus != nullptr; }

const std::vector<std::string>& Notifier::capabilities() const { return state_->capabilities; }

bool Notifier::Has(std::string_view capability) const {
  return std::find(state_->capabilities.begin(), state_->capabilities.end(), capability) != state_->capabilities.end();
}

int Notifier::event_fd() const { return state_->bus == nullptr ? -1 : sd_bus_get_fd(state_->bus); }

namespace {

// Subscribed before anything is shown, so that no answer of the user's is missed.
int SubscribeAnswers(sd_bus* bus, void* state, std::vector<sd_bus_slot*>* slots,
                     sd_bus_message_handler_t on_action_invoked, sd_bus_message_handler_t on_closed) {
  const BusSignal signals[] = {
      {kService, kPath, false, kInterface, "ActionInvoked", nullptr, on_action_invoked},
      {kService, kPath, false, kInterface, "NotificationClosed", nullptr, on_closed},
  };
  return SubscribeSignals(bus, signals, std::size(signals), state, slots);
}

// The server's answer to GetCapabilities: its capabilities, bounded, or why they cannot be had.
struct Capabilities {
  bool ok = false;
  std::string error;
  std::vector<std::string> names;
};

void ReadCapabilities(sd_bus_message* m, Capabilities* a) {
  if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
    a->error = ReasonText(e, -EIO);
    return;
  }
  int rr = sd_bus_message_enter_container(m, 'a', "s");
  if (rr <= 0) {
    a->error = "the notification server's capabilities cannot be read";
    return;
  }
  const char* name = nullptr;
  while ((rr = sd_bus_message_read_basic(m, 's', &name)) > 0) {
    const std::string_view text(name);
    if (a->names.size() < kMaxCapabilities && text.size() <= kMaxCapabilityBytes && IsPrintableAscii(text)) {
      a->names.emplace_back(text);
    }
  }
  a->ok = rr == 0;
  if (!a->ok) a->error = "the notification server's capabilities cannot be read";
}

// Asks the server for its capabilities, at most until `until`: 0, or the error of the call.
int AskCapabilities(sd_bus* bus, BusClock::time_point until, const std::function<bool()>& stopped,
                    Capabilities* answer) {
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "GetCapabilities");
  // The bus's own call time-out (the caller's call deadline) bounds it too.
  if (r >= 0)
    r = CallWithin(bus, call, 0, until, stopped, [answer](sd_bus_message* m) { ReadCapabilities(m, answer); });
  sd_bus_message_unref(call);
  return r;
}

std::string NoServerText(int r, const Capabilities& answer) {
  return "no notification server: " + (r == -ETIMEDOUT ? std::string("it did not answer in time")
                                       : r < 0         ? ReasonText(nullptr, r)
                                                       : answer.error);
}

}  // namespace

NotifierState Notifier::Connect(const std::function<bool()>& stopped, std::string* reason) {
  State& s = *state_;
  s.Close();
  s.capabilities.clear();
  s.events.clear();
  auto say = [reason](std::string text) {
    if (reason != nullptr) *reason = std::move(text);
  };
  const BusClock::time_point until = BusClock::now() + s.options.connect_deadline;
  int r = OpenBus(BusKind::kSession, &s.bus, until, stopped, Usec(s.options.call_deadline));
  if (r == -ECANCELED) return NotifierState::kStopped;
  if (r < 0) {
    // sd-bus says "No medium found" when the environment names no session bus at all.
    say(r == -ENOMEDIUM ? std::string("no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)")
                        : "no session bus: " + ReasonText(nullptr, r));
    return NotifierState::kNoBus;
  }
  r = SubscribeAnswers(s.bus, &s, &s.slots, &State::OnActionInvoked, &State::OnClosed);
  if (r < 0) {
    s.Close();
    say("no session bus: " + ReasonText(nullptr, r));
    return NotifierState::kNoBus;
  }
  Capabilities answer;
  r = AskCapabilities(s.bus, until, stopped, &answer);
  if (r == -ECANCELED) {
    s.Close();
    return NotifierState::kStopped;
  }
  if (r < 0 || !answer.ok) {
    s.Close();
    say(NoServerText(r, answer));
    return NotifierState::kNoServer;
  }
  s.capabilities = std::move(answer.names);
  return NotifierState::kReady;
}

uint32_t Notifier::Notify(const Notice& notice, const std::function<bool()>& stopped, std::string* error) {
  State& s = *state_;
  auto fail = [error](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return 0u;
  };
  if (s.bus == nullptr) return fail("not connected to the notification server");
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(s.bus, &call, kService, kPath, kInterface, "Notify");
  if (r >= 0) {
    r = sd_bus_message_append(call, "susss", notice.app_name.c_str(), notice.replaces_id, notice.icon.c_str(),
                              notice.summary.c_str(), notice.body.c_str());
  }
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "s");
  for (const auto& [key, label] : notice.actions) {
    if (r >= 0) r = sd_bus_message_append(call, "ss", key.c_str(), label.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
  const std::pair<const char*, const std::string*> hints[] = {{"desktop-entry", &notice.desktop_entry},
                                                              {"image-path", &notice.image_path}};
  for (const auto& [name, value] : hints) {
    if (r >= 0 && !value->empty()) r = sd_bus_message_append(call, "{sv}", name, "s", value->c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_message_append(call, "i", notice.expire_timeout_ms);
  if (r < 0) {
    // sd-bus refuses text that is no valid UTF-8 here, before anything is sent.
    sd_bus_message_unref(call);
    return fail("the notice cannot be sent: " + ReasonText(nullptr, r));
  }

  uint32_t id = 0;
  std::string answer_error;
  auto on_answer = [&id, &answer_error](sd_bus_message* m) {
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
      answer_error = ReasonText(e, -EIO);
    } else if (sd_bus_message_read(m, "u", &id) < 0) {
      answer_error = "the notification server's answer cannot be read";
    }
  };
  r = CallWithin(s.bus, call, Usec(s.options.call_deadline), BusClock::now() + s.options.call_deadline, stopped,
                 on_answer);
  sd_bus_message_unref(call);
  if (r == -ECANCELED) return fail("stopped");
  if (r == -ETIMEDOUT) return fail("the notification server did not answer in time");
  if (r < 0) {
    s.Close();  // the bus went away
    return fail("the notification server cannot be reached: " + ReasonText(nullptr, r));
  }
  if (!answer_error.empty()) return fail(answer_error);
  if (id == 0) return fail("the notification server gave the notice no id");
  return id;
}

std::vector<NoticeEvent> Notifier::TakeEvents() {
  State& s = *state_;
  if (s.bus != nullptr) {
    for (int i = 0; i < kMaxProcessPerTake; ++i) {
      const int r = sd_bus_process(s.bus, nullptr);
      if (r == 0) break;
      if (r < 0) {
        s.Close();  // the bus went away: no further events come
        break;
      }
    }
  }
  std::vector<NoticeEvent> taken(std::make_move_iterator(s.events.begin()), std::make_move_iterator(s.events.end()));
  s.events.clear();
  return taken;
}

}  // namespace platform
