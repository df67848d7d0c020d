#include "platform/bus/bus_posix.h"

#include <algorithm>
#include <cerrno>

namespace platform {

int PumpBus(sd_bus* bus, BusClock::time_point deadline, const std::function<bool()>& stopped,
            const std::function<bool()>& done) {
  for (;;) {
    if (done()) return 0;
    if (stopped && stopped()) return -ECANCELED;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - BusClock::now()).count();
    if (left <= 0) return -ETIMEDOUT;
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return r;
    if (r > 0) continue;  // more may be queued
    if (done()) return 0;
    r = sd_bus_wait(bus, std::min<uint64_t>(static_cast<uint64_t>(left), kBusStopPollUsec));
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
  if (r >= 0 && sd_bus_is_ready(*bus) < 0) r = -ECONNRESET;
  if (r < 0) *bus = sd_bus_close_unref(*bus);
  return r < 0 ? r : 0;
}

}  // namespace platform
