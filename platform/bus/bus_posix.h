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
#include <string>
#include <vector>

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

// Sends `call` and takes in the bus until its answer arrives, at most until `deadline`: `on_answer`
// gets the answer (an error the server or sd-bus gave included). `timeout_usec` is the call's own
// time-out, 0 for the bus's. 0 once answered; -ETIMEDOUT, -ECANCELED on a stop, or the bus's
// error. An answer that comes later is dropped.
int CallWithin(sd_bus* bus, sd_bus_message* call, uint64_t timeout_usec, BusClock::time_point deadline,
               const std::function<bool()>& stopped, const std::function<void(sd_bus_message*)>& on_answer);

// A signal a client follows. `path` is the sender's object path, or with `path_namespace` the root
// of the paths taken; `arg0`, when given, the first argument it must carry.
struct BusSignal {
  const char* sender;
  const char* path;
  bool path_namespace;
  const char* interface;
  const char* member;
  const char* arg0;
  sd_bus_message_handler_t handler;
};

// The match rule that lets `signal` through.
std::string SignalRule(const BusSignal& signal);

// Subscribes to each of `signals`, each handler called with `userdata`. The subscriptions are not
// awaited: the bus takes them in before any call that follows. 0 and their slots added to *slots,
// or the error (and none added).
int SubscribeSignals(sd_bus* bus, const BusSignal* signals, size_t count, void* userdata,
                     std::vector<sd_bus_slot*>* slots);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_BUS_POSIX_H_
