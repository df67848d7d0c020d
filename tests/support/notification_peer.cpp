/*
 * Drives a dbusmock notification_daemon server on a private session bus for tests. The constructor
 * sets up the bus and, unless the server is to be absent, spawns python3 -m dbusmock and waits for
 * it to own the org.freedesktop.Notifications name. NotifyCalls fetches the mock's call log
 * through GetCalls and decodes each Notify call's variant arguments into a NotifyCall.
 * EmitActionInvoked and EmitClosed ask the mock to emit the server's signals. Freeze and Thaw
 * pause and resume the server process with signals.
 */
#include "tests/support/notification_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/spawn_process.h"

extern char** environ;

namespace test_support {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kMockInterface[] = "org.freedesktop.DBus.Mock";

// sd-bus calls return a negative errno on failure; the error's message is used when the reply
// carried one.
void Check(int r, const sd_bus_error& error, const char* what) {
  if (r >= 0) return;
  throw std::runtime_error(std::string("the notification server stand-in: ") + what + ": " +
                           (error.message != nullptr ? error.message : "no answer"));
}

// Reads the variant holding `type` into `value`; any other variant is skipped.
template <typename T>
void ReadVariant(sd_bus_message* m, char type, T* value) {
  const char contents[2] = {type, '\0'};
  // Entering returns 0 when the variant holds another type. Skipping it keeps the reader on the
  // next argument and leaves *value as it was.
  if (sd_bus_message_enter_container(m, 'v', contents) > 0) {
    sd_bus_message_read_basic(m, type, value);
    sd_bus_message_exit_container(m);
  } else {
    sd_bus_message_skip(m, "v");
  }
}

// The text is copied into *value; when the variant is not a string, *value stays unchanged.
void ReadText(sd_bus_message* m, std::string* value) {
  const char* text = nullptr;
  ReadVariant(m, 's', &text);
  if (text != nullptr) *value = text;
}

// Reads the Notify arguments in their order: app name, replaces id, icon, summary, body, actions,
// hints and timeout, each wrapped in a variant as GetCalls returns them. A hint whose value is not
// a string is still recorded, but as an empty string.
NotifyCall ReadNotifyArgs(sd_bus_message* m) {
  NotifyCall call;
  ReadText(m, &call.app_name);
  ReadVariant(m, 'u', &call.replaces_id);
  ReadText(m, &call.icon);
  ReadText(m, &call.summary);
  ReadText(m, &call.body);
  if (sd_bus_message_enter_container(m, 'v', "as") > 0) {
    char** actions = nullptr;
    // read_strv hands back a freshly allocated array of strings, each freed here once copied.
    if (sd_bus_message_read_strv(m, &actions) >= 0) {
      for (char** a = actions; a != nullptr && *a != nullptr; ++a) {
        call.actions.push_back(*a);
        std::free(*a);
      }
      std::free(actions);
    }
    sd_bus_message_exit_container(m);
  } else {
    sd_bus_message_skip(m, "v");
  }
  if (sd_bus_message_enter_container(m, 'v', "a{sv}") > 0) {
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* name = nullptr;
      sd_bus_message_read_basic(m, 's', &name);
      std::string value;
      ReadText(m, &value);
      if (name != nullptr) call.hints[name] = value;
      sd_bus_message_exit_container(m);
    }
    // Leaves the array, then the variant entered above.
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
  } else {
    sd_bus_message_skip(m, "v");
  }
  ReadVariant(m, 'i', &call.expire_timeout);
  return call;
}

}  // namespace

NotificationPeer::NotificationPeer(const std::filesystem::path& dir, Server server, const std::string& capabilities)
    : dir_(dir), private_bus_(dir, PrivateBus::Kind::kSession), bus_(private_bus_.bus()) {
  if (server == Server::kAbsent) return;
  StartServer(capabilities);
}

// Stops any earlier server first, so a second call restarts the server with new capabilities. A
// capabilities value of "actions body" becomes the parameter {"capabilities": "actions body"}.
void NotificationPeer::StartServer(const std::string& capabilities) {
  StopServer();
  const std::string log = (dir_ / "notification-calls.log").string();
  std::vector<std::string> args = {"/usr/bin/python3",    "-m",        "dbusmock", "--session", "--template",
                                   "notification_daemon", "--logfile", log};
  if (!capabilities.empty()) {
    args.push_back("--parameters");
    args.push_back("{\"capabilities\": \"" + capabilities + "\"}");
  }
  mock_pid_ = SpawnProcess(args, private_bus_.env(), -1, dir_ / "notification-stand-in.log");
  if (!private_bus_.WaitForName(kService, mock_pid_)) {
    // Stop ends the spawned process and closes the bus before the throw, since a throw from the
    // constructor skips the destructor.
    Stop();
    throw std::runtime_error("the notification server stand-in did not start (see notification-stand-in.log)");
  }
}

void NotificationPeer::StopServer() {
  if (mock_pid_ > 0) {
    ::kill(mock_pid_, SIGCONT);  // a frozen one too
    ::kill(mock_pid_, SIGTERM);
    ::waitpid(mock_pid_, nullptr, 0);
  }
  // With the pid cleared, a second StopServer sends no signals and waits for nothing.
  mock_pid_ = -1;
}

NotificationPeer::~NotificationPeer() { Stop(); }

void NotificationPeer::Stop() {
  StopServer();
  private_bus_.Close();
}

// Each GetCalls entry is a timestamp, a method name and the arguments, and entries for other
// methods are skipped whole. If entering the outer array fails, r stops the loop and the list
// comes back empty.
std::vector<NotifyCall> NotificationPeer::NotifyCalls() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus_, kService, kPath, kMockInterface, "GetCalls", &error, &reply, "");
  Check(r, error, "GetCalls");
  std::vector<NotifyCall> calls;
  r = sd_bus_message_enter_container(reply, 'a', "(tsav)");
  while (r > 0 && sd_bus_message_enter_container(reply, 'r', "tsav") > 0) {
    uint64_t when = 0;
    const char* name = nullptr;
    sd_bus_message_read(reply, "ts", &when, &name);
    if (name != nullptr && std::string(name) == "Notify" && sd_bus_message_enter_container(reply, 'a', "v") > 0) {
      calls.push_back(ReadNotifyArgs(reply));
      sd_bus_message_exit_container(reply);
    } else {
      sd_bus_message_skip(reply, "av");
    }
    sd_bus_message_exit_container(reply);
  }
  sd_bus_message_unref(reply);
  return calls;
}

// EmitSignal takes the interface, the signal name, the signature and its arguments as variants:
// here 2 variants, the id as u and the action as s.
void NotificationPeer::EmitActionInvoked(uint32_t id, const std::string& action) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r =
      sd_bus_call_method(bus_, kService, kPath, kMockInterface, "EmitSignal", &error, nullptr, "sssav",
                         "org.freedesktop.Notifications", "ActionInvoked", "us", 2, "u", id, "s", action.c_str());
  Check(r, error, "EmitSignal ActionInvoked");
}

// Same shape as ActionInvoked, with the id and the close reason both sent as u.
void NotificationPeer::EmitClosed(uint32_t id, uint32_t reason) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r =
      sd_bus_call_method(bus_, kService, kPath, kMockInterface, "EmitSignal", &error, nullptr, "sssav",
                         "org.freedesktop.Notifications", "NotificationClosed", "uu", 2, "u", id, "u", reason);
  Check(r, error, "EmitSignal NotificationClosed");
}

// SIGSTOP halts the server process, so calls to it get no reply until Thaw sends SIGCONT.
void NotificationPeer::Freeze() { ::kill(mock_pid_, SIGSTOP); }

void NotificationPeer::Thaw() { ::kill(mock_pid_, SIGCONT); }

}  // namespace test_support
