// The desktop's disk service for tests: a D-Bus daemon of the test's own, configured as a system
// bus, with python3-dbusmock answering as udisks (udisks_template.py). While the peer lives,
// DBUS_SYSTEM_BUS_ADDRESS points at its bus, so the program's own client (and any child started
// with the environment) reaches it and never the machine's bus.
#ifndef ULVENOR_TESTS_SUPPORT_UDISKS_PEER_H_
#define ULVENOR_TESTS_SUPPORT_UDISKS_PEER_H_

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/private_bus.h"

typedef struct sd_bus sd_bus;

namespace test_support {

// One drive with one block device, as the service shows them: by default a USB stick. The n-th
// volume added has the device number 8:n.
struct StandInVolume {
  std::string name;  // the objects' names: block_devices/<name>, drives/<name>
  std::string label;
  std::string device;  // "/dev/sdb1"
  std::vector<std::string> mount_points = {};
  std::string usage = "filesystem";
  bool hint_system = false;
  bool hint_ignore = false;
  bool filesystem = true;
  std::string bus = "usb";
  bool removable = true;
  bool media_removable = true;
  bool optical = false;
  std::vector<std::string> media_compatibility = {};
};

class UdisksPeer {
 public:
  // Starts the bus and the stand-in, their files under `dir`; throws when they do not start.
  explicit UdisksPeer(const std::filesystem::path& dir);
  ~UdisksPeer();
  UdisksPeer(const UdisksPeer&) = delete;
  UdisksPeer& operator=(const UdisksPeer&) = delete;

  const std::string& address() const { return private_bus_.address(); }

  // `announce`: the service's InterfacesAdded goes out (a device plugged in), else it is just there.
  void Add(const StandInVolume& volume, bool announce = false);
  void Remove(const std::string& name);  // unplugged: InterfacesRemoved
  // A file system comes to `name`, added without one (usage "", filesystem false): a card put into
  // a reader. Its block's properties change, then the file system's interface alone is announced.
  void AddMedium(const std::string& name, const std::string& label, const std::vector<std::string>& mount_points = {});
  void SetMountPoints(const std::string& name, const std::vector<std::string>& points);
  // What a mount of `name` answers: `point` (and the file system is mounted there), or when
  // `error_name` is set that error.
  void SetMountAnswer(const std::string& name, const std::string& point, const std::string& error_name = "",
                      const std::string& message = "");
  unsigned MountCalls(const std::string& name);
  // Waits until a mount call has reached the service (it is noted before it is answered, so this
  // holds while a delayed mount waits); false when none came within a generous bound.
  bool WaitForMountCall();
  // The service goes away; the bus stays.
  void StopService();
  // The service starts (again) with the volumes `present`, as a restarted service finds the disks
  // already plugged: there from its start, with no InterfacesAdded.
  void StartService(const std::vector<StandInVolume>& present = {});
  // `count` fixed disks that are no removable volume, in one call.
  void AddIdleDisks(unsigned count);
  // Every mount takes `seconds` before it answers.
  void SetMountDelay(double seconds);

 private:
  void Stop();

  std::filesystem::path dir_;
  PrivateBus private_bus_;
  sd_bus* bus_;  // the test's connection to it
  int mock_pid_ = -1;
};

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_UDISKS_PEER_H_
