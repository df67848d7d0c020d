// A client of the desktop's disk service, udisks, on the D-Bus system bus (sd-bus; the bus address
// comes from DBUS_SYSTEM_BUS_ADDRESS when set). One GetManagedObjects builds the model of its
// objects; then the object manager's InterfacesAdded and InterfacesRemoved and the objects'
// PropertiesChanged keep the model current, without polling: the owner waits for the bus's
// descriptor and calls Process().
#ifndef ULVENOR_PLATFORM_UDISKS_POSIX_H_
#define ULVENOR_PLATFORM_UDISKS_POSIX_H_

#include <systemd/sd-bus.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace platform {

// What the client keeps of one of the service's objects: a block device and its file system, or a
// drive. Byte strings are the service's, cut at their terminating NUL.
struct UdisksObject {
  bool block = false;  // org.freedesktop.UDisks2.Block
  std::string device;  // "/dev/sdb1"
  std::string preferred_device;
  uint64_t device_number = 0;
  std::string id_usage;  // "filesystem" for a file system
  std::string id_label;  // UTF-8
  bool hint_ignore = false;
  bool hint_system = false;
  std::string drive;  // the drive's object path; "/" for none

  bool filesystem = false;  // org.freedesktop.UDisks2.Filesystem
  std::vector<std::string> mount_points;

  bool is_drive = false;  // org.freedesktop.UDisks2.Drive
  bool removable = false;
  bool media_removable = false;
  bool optical = false;
  std::string connection_bus;  // "usb", "sdio", "ieee1394" or ""
  std::vector<std::string> media_compatibility;
};

// A file system of the service that the drive list shows.
struct UdisksVolume {
  std::string object_path;
  std::string device;  // the device node
  uint64_t device_number = 0;
  std::string label;                      // the service's, UTF-8
  std::vector<std::string> mount_points;  // empty when not mounted
};

// A file system on removable media: a block device with a file system that is neither ignored nor
// a system device, on a drive that IsRemovableDisk (drive_facts.h) counts removable: removable
// media, or a memory card reader's card. A USB hard disk (Removable but not MediaRemovable) is not.
bool IsRemovableFileSystem(const UdisksObject& block, const UdisksObject& drive);

class UdisksClient {
 public:
  UdisksClient() = default;
  ~UdisksClient();
  UdisksClient(const UdisksClient&) = delete;
  UdisksClient& operator=(const UdisksClient&) = delete;

  // Connects to the system bus, subscribes to the service's signals and reads its objects. False
  // when the bus or the service is not there (or does not answer in time).
  bool Connect();
  bool connected() const { return bus_ != nullptr; }
  // The bus's descriptor: readable when something has arrived. -1 when not connected.
  int fd() const;
  // Handles what has arrived, without waiting. True when the model changed.
  bool Process();

  std::vector<UdisksVolume> RemovableVolumes() const;
  const std::map<std::string, UdisksObject>& objects() const { return objects_; }

 private:
  static int OnInterfacesAdded(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnInterfacesRemoved(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error* error);
  void Disconnect();

  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> slots_;
  std::map<std::string, UdisksObject> objects_;
  bool changed_ = false;
};

// Mounts the file system of the service's object `object_path` through the service, on a
// connection of its own (any thread). The desktop's rules and authorisation decide. Answers the
// mount point, or false and the service's reason.
bool UdisksMount(const std::string& object_path, std::filesystem::path* mount_point, std::string* error);

// Whether a mount point can be read (drives_posix.cpp): a volume that cannot is not listed.
bool RootIsReadable(const std::string& root);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_UDISKS_POSIX_H_
