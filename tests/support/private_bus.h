// A D-Bus daemon of the test's own, standing in for the system or the session bus: anyone may own
// a name and talk to anyone, nothing is started on demand. While it lives, the variable that names
// that bus (DBUS_SYSTEM_BUS_ADDRESS, DBUS_SESSION_BUS_ADDRESS) points at it, so that the program's
// own clients reach it and never the machine's.
#ifndef ULVENOR_TESTS_SUPPORT_PRIVATE_BUS_H_
#define ULVENOR_TESTS_SUPPORT_PRIVATE_BUS_H_

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

typedef struct sd_bus sd_bus;

namespace test_support {

class PrivateBus {
 public:
  enum class Kind { kSystem, kSession };
  // Starts the daemon (its files under `dir`) and connects to it. Throws when either fails.
  PrivateBus(const std::filesystem::path& dir, Kind kind);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // The test's environment with the variable naming this bus: for the peers started on it.
  const std::vector<std::string>& env() const { return env_; }
  sd_bus* bus() const { return bus_; }

  // Waits up to 20 s for `name` to have an owner (with `owner`, that very process: a peer started
  // again after another one left the name, which the daemon may not have taken back yet); false
  // when it has none by then.
  bool WaitForName(const char* name, pid_t owner = 0) const;
  // Closes the connection, ends the daemon and gives the variable its value back.
  void Close();

 private:
  std::string variable_;
  std::string address_;
  std::vector<std::string> env_;
  std::string saved_address_;
  bool had_address_ = false;
  int pid_ = -1;
  sd_bus* bus_ = nullptr;
};

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_PRIVATE_BUS_H_
