// The disk service's signals, taken by the client as Process() takes them: a run of up to 32
// signals built from the input by a small program of bytes (udisks_message.h), each handed to
// UdisksClient::TakeSignal, so that the model is built up, changed and torn down by
// InterfacesAdded, InterfacesRemoved, PropertiesChanged and NameOwnerChanged, and by signals of the
// right names but the wrong shape. Object paths come from a small set (four block devices, four
// drives), so that signals meet the objects earlier ones made. Checks after each signal: nothing
// crashes or leaks; the model stays bounded (objects, texts, lists); a removed object whose every
// interface of the model went is gone; the service's end empties the model; every volume listed
// passes IsRemovableFileSystem, and that rule never counts what is no file system on a drive.
//
// Run: scripts/fuzz 60 udisks_signals_fuzz
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/platform/udisks_message.h"
#include "platform/drives/udisks_posix.h"

namespace {

using namespace udisks_fuzz;

constexpr char kObjectManager[] = "org.freedesktop.DBus.ObjectManager";
constexpr char kRoot[] = "/org/freedesktop/UDisks2";
constexpr char kService[] = "org.freedesktop.UDisks2";

// One of four block devices or four drives; a drive's path is what a Drive property names
// (udisks_message.h).
std::string ObjectPath(Input& in) {
  const uint8_t b = in.Byte();
  return std::string(kRoot) + ((b & 1) ? "/drives/d" : "/block_devices/b") + std::to_string((b >> 1) % 4);
}

// as: up to 4 interface names, of the model's or another's.
int AppendNames(sd_bus_message* m, Input& in, bool* all_of_model) {
  bool seen[3] = {false, false, false};
  int r = sd_bus_message_open_container(m, 'a', "s");
  const unsigned n = in.Byte() % 5;
  for (unsigned i = 0; r >= 0 && i < n; ++i) {
    const unsigned k = in.Byte() % 4;
    if (k < 3) seen[k] = true;
    r = sd_bus_message_append(m, "s", kInterfaces[k]);
  }
  *all_of_model = seen[0] && seen[1] && seen[2];
  return r < 0 ? r : sd_bus_message_close_container(m);
}

void CheckModel(const platform::UdisksClient& client) {
  const auto& objects = client.objects();
  Check(objects.size() <= 4096);
  for (const auto& [path, object] : objects) {
    for (const std::string* text : {&object.device, &object.preferred_device, &object.id_usage, &object.id_label,
                                    &object.drive, &object.connection_bus}) {
      Check(text->size() <= 4096 && text->find('\0') == std::string::npos);
    }
    Check(object.mount_points.size() <= 64 && object.media_compatibility.size() <= 64);
    for (const auto& [drive_path, drive] : objects) {
      if (!platform::IsRemovableFileSystem(object, drive)) continue;
      Check(object.block && object.filesystem && !object.hint_ignore && !object.hint_system);
      Check(object.id_usage == "filesystem" && drive.is_drive && !drive.optical);
      for (const std::string& media : drive.media_compatibility) {
        Check(media.rfind("optical", 0) != 0 && media.rfind("floppy", 0) != 0);
      }
    }
  }
  const std::vector<platform::UdisksVolume> volumes = client.RemovableVolumes();
  Check(volumes.size() <= objects.size());
  for (const platform::UdisksVolume& volume : volumes) {
    const auto object = objects.find(volume.object_path);
    Check(object != objects.end());
    const auto drive = objects.find(object->second.drive);
    Check(drive != objects.end() && platform::IsRemovableFileSystem(object->second, drive->second));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bus shared;
  Check(shared.bus != nullptr);
  Input in(data, size);
  platform::UdisksClient client;
  for (int signals = 0; signals < 32 && !in.empty(); ++signals) {
    sd_bus_message* m = nullptr;
    const uint8_t kind = in.Byte() % 5;
    std::string path;  // the object an InterfacesRemoved names
    bool removes_all = false;
    bool service_ended = false;
    int r = 0;
    switch (kind) {
      case 0:  // InterfacesAdded: oa{sa{sv}}
        path = ObjectPath(in);
        r = sd_bus_message_new_signal(shared.bus, &m, kRoot, kObjectManager, "InterfacesAdded");
        if (r >= 0) r = sd_bus_message_append(m, "o", path.c_str());
        if (r >= 0) r = AppendInterfaces(m, in);
        break;
      case 1:  // InterfacesRemoved: oas
        path = ObjectPath(in);
        r = sd_bus_message_new_signal(shared.bus, &m, kRoot, kObjectManager, "InterfacesRemoved");
        if (r >= 0) r = sd_bus_message_append(m, "o", path.c_str());
        if (r >= 0) r = AppendNames(m, in, &removes_all);
        break;
      case 2: {  // PropertiesChanged on the object's own path: sa{sv}as
        const std::string object = ObjectPath(in);
        r = sd_bus_message_new_signal(shared.bus, &m, object.c_str(), "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged");
        if (r >= 0) r = sd_bus_message_append(m, "s", kInterfaces[in.Byte() % 4]);
        if (r >= 0) r = AppendProperties(m, in);
        bool unused = false;
        if (r >= 0) r = AppendNames(m, in, &unused);
        break;
      }
      case 3: {  // NameOwnerChanged: sss, the service's name or another's; a new owner or none
        const uint8_t b = in.Byte();
        const std::string name = (b & 1) ? kService : "org.freedesktop.UDisks2.Other";
        const std::string new_owner = (b & 2) ? ":1." + std::to_string(b >> 2) : "";
        service_ended = (b & 1) != 0;
        r = sd_bus_message_new_signal(shared.bus, &m, "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameOwnerChanged");
        if (r >= 0) r = sd_bus_message_append(m, "sss", name.c_str(), ":1.1", new_owner.c_str());
        break;
      }
      default: {  // one of them by name, but of another shape: an object path alone, or a text
        const uint8_t b = in.Byte();
        static const char* const kMembers[][3] = {
            {kRoot, kObjectManager, "InterfacesAdded"},
            {kRoot, kObjectManager, "InterfacesRemoved"},
            {"/org/freedesktop/UDisks2/block_devices/b0", "org.freedesktop.DBus.Properties", "PropertiesChanged"},
            {"/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged"}};
        const auto& member = kMembers[b % 4];
        r = sd_bus_message_new_signal(shared.bus, &m, member[0], member[1], member[2]);
        if (r >= 0) r = (b & 4) ? sd_bus_message_append(m, "o", ObjectPath(in).c_str()) : 0;
        if (r >= 0 && (b & 8)) r = sd_bus_message_append(m, "s", Clean(in.Text(20)).c_str());
        break;
      }
    }
    if (r >= 0 && Seal(m)) {
      client.TakeSignal(m);
      if (kind == 1 && removes_all) Check(client.objects().count(path) == 0);
      if (kind == 3 && service_ended) Check(client.objects().empty());
      CheckModel(client);
    }
    sd_bus_message_unref(m);
  }
  return 0;
}
