// Bounded waits on a D-Bus connection (sd-bus), shared by the clients of the desktop's services on
// the system bus (the disk service) and the session bus (the notification server). sd-bus's own
// waits (a handshake, a call's answer) last up to 90 s; these never go past the caller's deadline
// and give up at once on a stop.
#ifndef ULVENOR_PLATFORM_BUS_POSIX_H_
#define ULVENOR_PLATFORM_BUS_POSIX_H_

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

using BusClock = std::chrono::steady_clock;

// How often a wait on the bus asks whether it was stopped.
inline constexpr uint64_t kBusStopPollUsec = 50 * 1000;

// Takes in what arrives on the bus until `done` holds: 0, or -ETIMEDOUT by `deadline`,
// -ECANCELED once `stopped` answers true, or the bus's error.
int PumpBus(sd_bus* bus, BusClock::time_point deadline, const std::function<bool()>& stopped,
            const std::function<bool()>& done);

enum class BusKind { kSystem, kSession };

// Opens a connection to the system or the session bus and waits for its handshake, at most until
// `deadline`; each later call's own time-out is `call_timeout_usec`. 0, or the error (and *bus
// null). The session bus is DBUS_SESSION_BUS_ADDRESS's, else the user's own ($XDG_RUNTIME_DIR/bus).
int OpenBus(BusKind kind, sd_bus** bus, BusClock::time_point deadline, const std::function<bool()>& stopped,
            uint64_t call_timeout_usec);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_BUS_POSIX_H_
