// The disk service's answers, decoded as the client decodes GetManagedObjects: a message of type
// a{oa{sa{sv}}} built from the input by a small program of bytes, so that every property name of
// the model meets every kind of value (the right one, another type, a byte string without its NUL,
// long texts, long lists), then read back by UdisksClient::ReadManagedObjects. The message lives on
// a bus of its own that talks to nobody (a socket pair). Checks: nothing crashes or hangs; what is
// kept is bounded (objects, texts, lists); whatever is kept passes IsRemovableFileSystem without
// harm.
//
// Run: build-asan/fuzz/platform/udisks_fuzz -timeout=300 -rss_limit_mb=2048 corpus-dir
//        fuzz/platform/udisks_seeds
#include <cstdint>
#include <map>
#include <string>

#include "fuzz/platform/udisks_message.h"
#include "platform/drives/udisks_posix.h"

namespace {

using namespace udisks_fuzz;

int AppendObjects(sd_bus_message* m, Input& in) {
  int r = sd_bus_message_open_container(m, 'a', "{oa{sa{sv}}}");
  for (unsigned objects = 0; r >= 0 && !in.empty() && objects < 64; ++objects) {
    const uint8_t kind = in.Byte();
    const std::string path = std::string("/org/freedesktop/UDisks2/") + ((kind & 1) ? "drives/d" : "block_devices/b") +
                             std::to_string(kind % 8);
    r = sd_bus_message_open_container(m, 'e', "oa{sa{sv}}");
    if (r >= 0) r = sd_bus_message_append(m, "o", path.c_str());
    if (r >= 0) r = AppendInterfaces(m, in);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bus shared;
  Check(shared.bus != nullptr);
  Input in(data, size);
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_signal(shared.bus, &m, "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager",
                                "InterfacesAdded") < 0) {
    return 0;
  }
  if (AppendObjects(m, in) >= 0 && Seal(m)) {
    std::map<std::string, platform::UdisksObject> objects;
    bool overflowed = false;
    platform::UdisksClient::ReadManagedObjects(m, &objects, &overflowed);
    Check(objects.size() <= 4096);
    for (const auto& [path, object] : objects) {
      for (const std::string* text : {&object.device, &object.preferred_device, &object.id_usage, &object.id_label,
                                      &object.drive, &object.connection_bus}) {
        Check(text->size() <= 4096 && text->find('\0') == std::string::npos);
      }
      Check(object.mount_points.size() <= 64 && object.media_compatibility.size() <= 64);
      const auto drive = objects.find(object.drive);
      if (drive != objects.end()) platform::IsRemovableFileSystem(object, drive->second);
    }
  }
  sd_bus_message_unref(m);
  return 0;
}
