/*
 * Drives an sd-bus connection in a hand-run loop, so each wait ends by the caller's deadline or on
 * a stop. PumpBus is that loop, and OpenBus and CallWithin each run it with their own condition:
 * the handshake done, or the answer arrived. SignalRule builds match rules, and SubscribeSignals
 * adds them all or none.
 */
#include "platform/bus/bus_posix.h"

#include <algorithm>
#include <cerrno>

namespace platform {

int PumpBus(sd_bus* bus, BusClock::time_point deadline, const std::function<bool()>& stopped,
            const std::function<bool()>& done) {
  for (;;) {
    if (done()) return 0;
    if (stopped && stopped()) return -ECANCELED;
    // Recomputed on each turn. For example, with 120 ms left the loop waits 50 ms
    // (kBusStopPollUsec), then 50, then 20, so a stop is seen within 50 ms.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - BusClock::now()).count();
    if (left <= 0) return -ETIMEDOUT;
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return r;
    if (r > 0) continue;  // more may be queued
    if (done()) return 0;
    r = sd_bus_wait(bus, std::min<uint64_t>(static_cast<uint64_t>(left), kBusStopPollUsec));
    // An interrupted wait just loops again, and the deadline is checked afresh at the top.
    if (r < 0 && r != -EINTR) return r;
  }
}

int OpenBus(BusKind kind, sd_bus** bus, BusClock::time_point deadline, const std::function<bool()>& stopped,
            uint64_t call_timeout_usec) {
  // Opening only starts the handshake (its socket does not block); its end is awaited here rather
  // than inside the first call, where sd-bus would wait up to 90 s.
  int r = kind == BusKind::kSystem ? sd_bus_open_system(bus) : sd_bus_open_user(bus);
  if (r < 0) {
    *bus = nullptr;
    return r;
  }
  sd_bus_set_method_call_timeout(*bus, call_timeout_usec);
  r = PumpBus(*bus, deadline, stopped, [bus] { return sd_bus_is_ready(*bus) != 0; });
  // `done` counts a negative sd_bus_is_ready as done, so a handshake that failed ends the pump
  // with 0 and is turned into -ECONNRESET here.
  if (r >= 0 && sd_bus_is_ready(*bus) < 0) r = -ECONNRESET;
  // sd_bus_close_unref answers null, which leaves *bus null on failure.
  if (r < 0) *bus = sd_bus_close_unref(*bus);
  return r < 0 ? r : 0;
}

int CallWithin(sd_bus* bus, sd_bus_message* call, uint64_t timeout_usec, BusClock::time_point deadline,
               const std::function<bool()>& stopped, const std::function<void(sd_bus_message*)>& on_answer) {
  struct Waiting {
    const std::function<void(sd_bus_message*)>* on_answer;
    bool arrived = false;
  } waiting{&on_answer};
  // `waiting` lives on this stack frame and is reached only through the slot, which is released
  // before the function returns.
  auto answered = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
    auto* w = static_cast<Waiting*>(data);
    w->arrived = true;
    (*w->on_answer)(m);
    return 0;
  };
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_call_async(bus, &slot, call, answered, &waiting, timeout_usec);
  if (r >= 0) r = PumpBus(bus, deadline, stopped, [&waiting] { return waiting.arrived; });
  sd_bus_slot_unref(slot);  // an answer that comes later is dropped
  return r < 0 ? r : 0;
}

std::string SignalRule(const BusSignal& signal) {
  std::string rule = std::string("type='signal',sender='") + signal.sender + "'," +
                     (signal.path_namespace ? "path_namespace='" : "path='") + signal.path + "',interface='" +
                     signal.interface + "',member='" + signal.member + "'";
  if (signal.arg0 != nullptr) rule += std::string(",arg0='") + signal.arg0 + "'";
  return rule;
}

int SubscribeSignals(sd_bus* bus, const BusSignal* signals, size_t count, void* userdata,
                     std::vector<sd_bus_slot*>* slots) {
  std::vector<sd_bus_slot*> added;
  for (size_t i = 0; i < count; ++i) {
    sd_bus_slot* slot = nullptr;
    const int r =
        sd_bus_add_match_async(bus, &slot, SignalRule(signals[i]).c_str(), signals[i].handler, nullptr, userdata);
    if (r < 0) {
      // Drops the matches added so far, so a failure leaves *slots as it was.
      for (sd_bus_slot* s : added) sd_bus_slot_unref(s);
      return r;
    }
    added.push_back(slot);
  }
  slots->insert(slots->end(), added.begin(), added.end());
  return 0;
}

}  // namespace platform
