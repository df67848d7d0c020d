// A client of the desktop's disk service, udisks, on the D-Bus system bus (sd-bus; the bus address
// comes from DBUS_SYSTEM_BUS_ADDRESS when set). One GetManagedObjects builds the model of its
// objects; then the object manager's InterfacesAdded and InterfacesRemoved and the objects'
// PropertiesChanged keep the model current, without polling: the owner waits for the bus's
// descriptor and calls Process(). The service's owner is followed too: when the service ends its
// objects are dropped, when it starts again they are read again. Every wait on the bus has a
// deadline of the client's own, the connection's handshake included (sd-bus's own is 90 s).
#ifndef ULVENOR_PLATFORM_UDISKS_POSIX_H_
#define ULVENOR_PLATFORM_UDISKS_POSIX_H_

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bus/bus_posix.h"
#include "platform/drives/drives.h"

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
  uint64_t plug = 0;  // given by the client: new when the object came or its file system was mounted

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
  uint64_t plug = 0;                      // UdisksObject::plug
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

  // Connects to the system bus, subscribes to the service's signals and reads its objects, all of
  // it within `deadline`; `stopped` (asked about every 50 ms) gives up at once. False when the bus
  // or the service is not there, does not answer in time, or the call was stopped.
  bool Connect(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000),
               const std::function<bool()>& stopped = {});
  bool connected() const { return bus_ != nullptr; }
  // The bus's descriptor: readable when something has arrived. -1 when not connected.
  int fd() const;
  // Handles what has arrived, without waiting. True when the model changed.
  bool Process();

  std::vector<UdisksVolume> RemovableVolumes() const;
  const std::map<std::string, UdisksObject>& objects() const { return objects_; }
  // True when the service showed more drives and file systems than the model keeps (4096): some
  // of them are missing from the model.
  bool overflowed() const { return overflowed_; }

  // The model built from one answer of GetManagedObjects (a{oa{sa{sv}}}): only the objects that can
  // make a removable volume are kept (drives of removable media or removable, block devices with a
  // file system), at most 4096; *overflowed is set when more were shown. False when the message
  // cannot be read. Public for the fuzz target.
  static bool ReadManagedObjects(sd_bus_message* m, std::map<std::string, UdisksObject>* objects, bool* overflowed);

  // Hands `m` to the handler of the signal it is, as Process() does with what the subscriptions let
  // through (the sender and path are not checked here); any other message is left alone. True when
  // the model changed. Public for the fuzz target, which keeps a model without a bus.
  bool TakeSignal(sd_bus_message* m);

 private:
  // The signals the client follows.
  static const BusSignal kSubscriptions[4];

  static int OnInterfacesAdded(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnInterfacesRemoved(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnNameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnManagedObjects(sd_bus_message* m, void* self, sd_bus_error* error);
  void Disconnect();
  bool AskManagedObjects();
  // A new plug number for `updated` when it is new to the model (`before` null) or its file system
  // has been mounted since `before`; else the one it had.
  void NumberPlug(const UdisksObject* before, UdisksObject* updated);

  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> slots_;
  sd_bus_slot* reading_ = nullptr;  // the GetManagedObjects under way; null once it answered
  bool read_again_ = false;         // a change came while it was under way: read once more
  int read_result_ = 0;             // of the last GetManagedObjects: 1 read, -1 failed, 0 none yet
  std::map<std::string, UdisksObject> objects_;
  bool changed_ = false;
  bool overflowed_ = false;
  uint64_t last_plug_ = 0;
};

// Mounts the file system of the service's object `object_path` through the service, on a
// connection of its own (any thread), its handshake bounded by a few seconds and the mount by 15 s;
// `stopped` (asked about every 50 ms) gives up at once. The desktop's rules and authorisation
// decide. Answers the mount point, or false and the service's reason.
bool UdisksMount(const std::string& object_path, std::filesystem::path* mount_point, std::string* error,
                 const std::function<bool()>& stopped = {});

// Whether a mount point can be read (drives_posix.cpp): a volume that cannot is not listed. Through
// sources.probe_files when given, else on a thread of its own; nothing when it did not answer
// within sources.probe_deadline.
std::optional<bool> ProbeRootReadable(const DriveSources& sources, const std::string& root);
bool RootIsReadable(const std::string& root);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_UDISKS_POSIX_H_
