// The disk service's messages built from fuzz input by a small program of bytes, shared by the
// targets that read them (udisks_fuzz, udisks_signals_fuzz): the input, the variants every property
// name of the model meets, an object's interfaces and a bus of its own to make messages on.
#ifndef ULVENOR_FUZZ_PLATFORM_UDISKS_MESSAGE_H_
#define ULVENOR_FUZZ_PLATFORM_UDISKS_MESSAGE_H_

#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace udisks_fuzz {

inline void Check(bool ok) {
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

inline const char* const kInterfaces[] = {"org.freedesktop.UDisks2.Block", "org.freedesktop.UDisks2.Filesystem",
                                          "org.freedesktop.UDisks2.Drive", "org.freedesktop.UDisks2.Partition"};
inline const char* const kProperties[] = {
    "Device", "PreferredDevice", "DeviceNumber", "IdUsage",        "IdLabel", "HintIgnore",    "HintSystem",
    "Drive",  "MountPoints",     "Removable",    "MediaRemovable", "Optical", "ConnectionBus", "MediaCompatibility",
    "Size"};

// A text that is valid UTF-8 and has no NUL, as the bus demands of a string.
inline std::string Clean(std::string text) {
  for (char& c : text) {
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) c = 'x';
  }
  return text;
}

// One variant, its type chosen by the input.
inline int AppendValue(sd_bus_message* m, Input& in) {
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

// a{sv}: up to 15 properties, each a name of the model's and a value.
inline int AppendProperties(sd_bus_message* m, Input& in) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  const unsigned properties = in.Byte() % 16;
  for (unsigned p = 0; r >= 0 && p < properties; ++p) {
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", kProperties[in.Byte() % 15]);
    if (r >= 0) r = AppendValue(m, in);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

// a{sa{sv}}: up to 3 interfaces of one object and their properties.
inline int AppendInterfaces(sd_bus_message* m, Input& in) {
  int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
  const unsigned interfaces = in.Byte() % 4;
  for (unsigned i = 0; r >= 0 && i < interfaces; ++i) {
    r = sd_bus_message_open_container(m, 'e', "sa{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "s", kInterfaces[in.Byte() % 4]);
    if (r >= 0) r = AppendProperties(m, in);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

// Messages are made only on an open bus; this one's peer never answers, nothing is sent.
struct Bus {
  Bus() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    peer = pair[1];
    if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, pair[0], pair[0]) < 0 || sd_bus_start(bus) < 0) bus = nullptr;
  }
  sd_bus* bus = nullptr;
  int peer = -1;
};

// Seals `m` as if it had arrived and rewinds it for reading.
inline bool Seal(sd_bus_message* m) {
  static uint64_t cookie = 0;
  return sd_bus_message_seal(m, ++cookie, 0) >= 0 && sd_bus_message_rewind(m, 1) >= 0;
}

}  // namespace udisks_fuzz

#endif  // ULVENOR_FUZZ_PLATFORM_UDISKS_MESSAGE_H_
