// The disk service's answers, decoded as the client decodes GetManagedObjects: a message of type
// a{oa{sa{sv}}} built from the input by a small program of bytes, so that every property name of
// the model meets every kind of value (the right one, another type, a byte string without its NUL,
// long texts, long lists), then read back by UdisksClient::ReadManagedObjects. The message lives on
// a bus of its own that talks to nobody (a socket pair). Checks: nothing crashes or hangs; what is
// kept is bounded (objects, texts, lists); whatever is kept passes IsRemovableFileSystem without
// harm.
//
// Run: build-fuzz/fuzz/platform/udisks_fuzz -timeout=10 -rss_limit_mb=2048 corpus-dir
//        fuzz/platform/udisks_seeds
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/drives/udisks_posix.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // A text of up to `max` bytes from the input (a NUL ends it early).
  std::string Text(size_t max) {
    const size_t n = Byte() % (max + 1);
    std::string text;
    for (size_t i = 0; i < n && !empty(); ++i) text += static_cast<char>(Byte());
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

const char* const kInterfaces[] = {"org.freedesktop.UDisks2.Block", "org.freedesktop.UDisks2.Filesystem",
                                   "org.freedesktop.UDisks2.Drive", "org.freedesktop.UDisks2.Partition"};
const char* const kProperties[] = {
    "Device", "PreferredDevice", "DeviceNumber", "IdUsage",        "IdLabel", "HintIgnore",    "HintSystem",
    "Drive",  "MountPoints",     "Removable",    "MediaRemovable", "Optical", "ConnectionBus", "MediaCompatibility",
    "Size"};

// A text that is valid UTF-8 and has no NUL, as the bus demands of a string.
std::string Clean(std::string text) {
  for (char& c : text) {
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) c = 'x';
  }
  return text;
}

// One variant, its type chosen by the input.
int AppendValue(sd_bus_message* m, Input& in) {
  switch (in.Byte() % 9) {
    case 0:
      return sd_bus_message_append(m, "v", "b", static_cast<int>(in.Byte() & 1));
    case 1: {
      uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v = v << 8 | in.Byte();
      return sd_bus_message_append(m, "v", "t", v);
    }
    case 2:
      return sd_bus_message_append(m, "v", "s", Clean(in.Text(200)).c_str());
    case 3: {
      const std::string path =
          "/org/freedesktop/UDisks2/drives/" + Clean(in.Text(8)).substr(0, 0) + "d" + std::to_string(in.Byte() % 4);
      return sd_bus_message_append(m, "v", "o", path.c_str());
    }
    case 4: {  // a byte string, with or without its NUL
      const std::string bytes = in.Text(255);
      int r = sd_bus_message_open_container(m, 'v', "ay");
      if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
      return r < 0 ? r : sd_bus_message_close_container(m);
    }
    case 5: {  // a list of byte strings, up to a few hundred
      int r = sd_bus_message_open_container(m, 'v', "aay");
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "ay");
      const size_t n = in.Byte() * 2u;
      const std::string bytes = in.Text(40);
      for (size_t i = 0; r >= 0 && i < n; ++i) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r < 0 ? r : sd_bus_message_close_container(m);
    }
    case 6: {  // a list of texts
      int r = sd_bus_message_open_container(m, 'v', "as");
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
      const size_t n = in.Byte();
      const std::string text = Clean(in.Text(30));
      for (size_t i = 0; r >= 0 && i < n; ++i) r = sd_bus_message_append(m, "s", text.c_str());
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r < 0 ? r : sd_bus_message_close_container(m);
    }
    case 7:
      return sd_bus_message_append(m, "v", "u", static_cast<uint32_t>(in.Byte()));
    default:
      return sd_bus_message_append(m, "v", "(ss)", "a", "b");
  }
}

int AppendObjects(sd_bus_message* m, Input& in) {
  int r = sd_bus_message_open_container(m, 'a', "{oa{sa{sv}}}");
  for (unsigned objects = 0; r >= 0 && !in.empty() && objects < 64; ++objects) {
    const uint8_t kind = in.Byte();
    const std::string path = std::string("/org/freedesktop/UDisks2/") + ((kind & 1) ? "drives/d" : "block_devices/b") +
                             std::to_string(kind % 8);
    r = sd_bus_message_open_container(m, 'e', "oa{sa{sv}}");
    if (r >= 0) r = sd_bus_message_append(m, "o", path.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    const unsigned interfaces = in.Byte() % 4;
    for (unsigned i = 0; r >= 0 && i < interfaces; ++i) {
      r = sd_bus_message_open_container(m, 'e', "sa{sv}");
      if (r >= 0) r = sd_bus_message_append(m, "s", kInterfaces[in.Byte() % 4]);
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
      const unsigned properties = in.Byte() % 16;
      for (unsigned p = 0; r >= 0 && p < properties; ++p) {
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", kProperties[in.Byte() % 15]);
        if (r >= 0) r = AppendValue(m, in);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

struct Bus {
  Bus() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    peer = pair[1];
    // Messages are made only on an open bus; this one's peer never answers, nothing is sent.
    if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, pair[0], pair[0]) < 0 || sd_bus_start(bus) < 0) bus = nullptr;
  }
  sd_bus* bus = nullptr;
  int peer = -1;
};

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
  static uint64_t cookie = 0;
  if (AppendObjects(m, in) >= 0 && sd_bus_message_seal(m, ++cookie, 0) >= 0 && sd_bus_message_rewind(m, 1) >= 0) {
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
