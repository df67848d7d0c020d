/*
 * Runs a dbus-daemon from a config written under the test's folder, connects an sd-bus client to
 * it, and points the bus's address variable at it for as long as the object lives. The constructor
 * saves the variable's old value; Close, which the destructor also runs, puts that value back
 * after closing the connection and ending the daemon. WaitForName polls the daemon until a name
 * has an owner, which peers started with env() need before a test talks to them.
 */
#include "tests/support/private_bus.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/spawn_process.h"

extern char** environ;

namespace test_support {

namespace {

// Every user may connect, own any name, and send or receive anything. The config lists no service
// directory, so no service is activated on demand.
std::string BusConfig(const char* type) {
  return std::string(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)") +
         type + R"(</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

PrivateBus::PrivateBus(const std::filesystem::path& dir, Kind kind)
    : variable_(kind == Kind::kSystem ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS") {
  std::filesystem::create_directories(dir);
  const char* type = kind == Kind::kSystem ? "system" : "session";
  const std::filesystem::path config = dir / (std::string(type) + "-bus.conf");
  std::ofstream(config) << BusConfig(type);
  // Copies the environment without any old entry for the variable. The daemon is therefore started
  // without it, and the entry appended further down is the only one that peers see.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind(variable_ + "=", 0) != 0) env_.push_back(*e);
  }
  address_ = StartBusDaemon(config, env_, dir / "dbus-daemon.log", &pid_);
  // The old value is kept so that Close can restore it. The variable is overwritten only after the
  // daemon is up, so a failed start leaves it untouched.
  if (const char* old = std::getenv(variable_.c_str())) {
    had_address_ = true;
    saved_address_ = old;
  }
  ::setenv(variable_.c_str(), address_.c_str(), 1);
  env_.push_back(variable_ + "=" + address_);
  // Bus client mode makes sd_bus_start send Hello, which gives the connection its unique name. On
  // failure, Close ends the daemon and restores the variable before the throw.
  if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address_.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
      sd_bus_start(bus_) < 0) {
    Close();
    throw std::runtime_error("cannot connect to the test's bus");
  }
}

PrivateBus::~PrivateBus() { Close(); }

bool PrivateBus::WaitForName(const char* name, pid_t owner) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    uint32_t pid = 0;
    // Without an owner, the check is NameHasOwner; with one, the PID the daemon reports for the
    // name must equal it. A call error, such as the name having no owner yet, leaves owned at 0,
    // and the loop tries again every 20 ms.
    const int r =
        owner > 0 ? sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "GetConnectionUnixProcessID", &error, &reply, "s", name)
                  : sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "NameHasOwner", &error, &reply, "s", name);
    if (r >= 0 && owner > 0 && sd_bus_message_read(reply, "u", &pid) > 0) owned = static_cast<pid_t>(pid) == owner;
    if (r >= 0 && owner <= 0) sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (owned) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PrivateBus::Close() {
  // Each step clears its own field, so a second Close does nothing more. The variable is restored
  // only while address_ is still set.
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  if (!address_.empty()) {
    if (had_address_) {
      ::setenv(variable_.c_str(), saved_address_.c_str(), 1);
    } else {
      ::unsetenv(variable_.c_str());
    }
    address_.clear();
  }
}

}  // namespace test_support
