// The desktop's notification server for tests: a D-Bus daemon of the test's own, configured as a
// session bus, with python3-dbusmock's notification daemon template answering on it. While the
// peer lives, DBUS_SESSION_BUS_ADDRESS points at its bus, so the program's own client reaches it
// and never the user's session.
#ifndef ULVENOR_TESTS_SUPPORT_NOTIFICATION_PEER_H_
#define ULVENOR_TESTS_SUPPORT_NOTIFICATION_PEER_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/private_bus.h"

typedef struct sd_bus sd_bus;

namespace test_support {

// One Notify call as the server received it.
struct NotifyCall {
  std::string app_name;
  uint32_t replaces_id = 0;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;          // key, label, key, label...
  std::map<std::string, std::string> hints;  // those that hold a text
  int32_t expire_timeout = 0;
};

class NotificationPeer {
 public:
  enum class Server {
    kRunning,  // the template, with `capabilities`
    kAbsent,   // the bus only: nobody owns the server's name
  };
  // Starts the bus and, unless kAbsent, the server stating `capabilities` (space-separated; empty:
  // the template's own defaults), their files under `dir`. Throws when they do not start.
  explicit NotificationPeer(const std::filesystem::path& dir, Server server = Server::kRunning,
                            const std::string& capabilities = "");
  ~NotificationPeer();
  NotificationPeer(const NotificationPeer&) = delete;
  NotificationPeer& operator=(const NotificationPeer&) = delete;

  const std::string& address() const { return private_bus_.address(); }

  // The Notify calls the server has received, in order.
  std::vector<NotifyCall> NotifyCalls();
  // The server says the user chose `action` on notice `id`, or that the notice was closed.
  void EmitActionInvoked(uint32_t id, const std::string& action);
  void EmitClosed(uint32_t id, uint32_t reason);
  // The server stops answering (SIGSTOP) or answers again.
  void Freeze();
  void Thaw();
  // The server ends (its name has no owner; the bus stays), or starts (again) with `capabilities`:
  // its calls are counted afresh.
  void StopServer();
  void StartServer(const std::string& capabilities = "");

 private:
  void Stop();

  std::filesystem::path dir_;
  PrivateBus private_bus_;
  sd_bus* bus_;  // the test's connection to it
  int mock_pid_ = -1;
};

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_NOTIFICATION_PEER_H_
