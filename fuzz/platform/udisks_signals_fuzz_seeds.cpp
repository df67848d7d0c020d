// Writes a seed corpus for udisks_signals_fuzz into the folder given as the only argument: runs of
// signals in the target's program of bytes (udisks_message.h), so that the fuzzer starts from a
// model with a volume on a stick, a card reader and an optical drive, and from their changes and
// removal and the service's restart.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/platform/udisks_message.h"

namespace {

// The bytes of one input, written in the order the target reads them.
class Program {
 public:
  // Signals (the target's kinds); a path byte is 2 * index, plus 1 for a drive.
  Program& Added(uint8_t path, uint8_t interfaces) { return Put({0, path, interfaces}); }
  Program& Removed(uint8_t path, std::initializer_list<uint8_t> interfaces) {
    Put({1, path, static_cast<uint8_t>(interfaces.size())});
    for (uint8_t i : interfaces) Put({i});
    return *this;
  }
  Program& Changed(uint8_t path, uint8_t interface, uint8_t properties) {
    return Put({2, path, interface, properties});
  }
  Program& NoInvalidated() { return Put({0}); }
  Program& OwnerChanged(bool service, bool new_owner) {
    return Put({3, static_cast<uint8_t>((service ? 1 : 0) | (new_owner ? 2 : 0))});
  }
  Program& WrongShape(uint8_t b) { return Put({4, b}); }
  // An interface (kInterfaces) and how many properties follow.
  Program& Interface(const char* name, uint8_t properties) {
    return Put({Index(udisks_fuzz::kInterfaces, name), properties});
  }
  // A property (kProperties) and its value.
  Program& Bool(const char* name, bool v) { return Put({Index(udisks_fuzz::kProperties, name), 0, v}); }
  Program& Text(const char* name, const std::string& v) {
    return Put({Index(udisks_fuzz::kProperties, name), 2}).Counted(v);
  }
  Program& Drive(const char* name, uint8_t index) { return Put({Index(udisks_fuzz::kProperties, name), 3, 0, index}); }
  Program& ByteString(const char* name, const std::string& v) {
    return Put({Index(udisks_fuzz::kProperties, name), 4}).Counted(v);
  }
  // Twice the same byte string (the target makes lists of an even length).
  Program& ByteStrings(const char* name, const std::string& v) {
    return Put({Index(udisks_fuzz::kProperties, name), 5, 1}).Counted(v);
  }
  Program& Texts(const char* name, uint8_t n, const std::string& v) {
    return Put({Index(udisks_fuzz::kProperties, name), 6, n}).Counted(v);
  }
  // What a signal of the wrong shape carries: an object path's byte, a text.
  Program& Byte(uint8_t b) { return Put({b}); }
  Program& Text(const std::string& v) { return Counted(v); }

  void Write(const std::filesystem::path& file) const { std::ofstream(file, std::ios::binary) << bytes_; }

 private:
  template <size_t N>
  static uint8_t Index(const char* const (&names)[N], const char* name) {
    for (size_t i = 0; i < N; ++i) {
      if (std::strcmp(names[i], name) == 0) return static_cast<uint8_t>(i);
    }
    __builtin_trap();
  }
  Program& Put(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) bytes_ += static_cast<char>(b);
    return *this;
  }
  Program& Counted(const std::string& v) {
    bytes_ += static_cast<char>(v.size());
    bytes_ += v;
    return *this;
  }
  std::string bytes_;
};

constexpr uint8_t kBlock0 = 0;
constexpr uint8_t kBlock1 = 2;
constexpr uint8_t kDrive0 = 1;
constexpr uint8_t kDrive1 = 3;

// A stick (drive 0) with one file system (block device 0), mounted.
Program& Stick(Program& p) {
  p.Added(kDrive0, 1)
      .Interface("org.freedesktop.UDisks2.Drive", 3)
      .Bool("Removable", true)
      .Bool("MediaRemovable", true)
      .Text("ConnectionBus", "usb");
  return p.Added(kBlock0, 2)
      .Interface("org.freedesktop.UDisks2.Block", 4)
      .ByteString("Device", std::string("/dev/sdb1\0", 10))
      .Text("IdUsage", "filesystem")
      .Text("IdLabel", "NAVI")
      .Drive("Drive", 0)
      .Interface("org.freedesktop.UDisks2.Filesystem", 1)
      .ByteStrings("MountPoints", std::string("/media/NAVI\0", 12));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  {
    Program p;
    Stick(p).Write(folder / "stick");
  }
  {
    // Unmounted, relabelled, then taken out.
    Program p;
    Stick(p)
        .Changed(kBlock0, 1, 1)
        .ByteStrings("MountPoints", "")
        .NoInvalidated()
        .Changed(kBlock0, 0, 1)
        .Text("IdLabel", "GARMIN")
        .NoInvalidated()
        .Removed(kBlock0, {0, 1, 2})
        .Removed(kDrive0, {2})
        .Write(folder / "stick-changed-removed");
  }
  {
    // A card in a reader's slot: the SD bus, the drive not removable itself.
    Program p;
    p.Added(kDrive1, 1)
        .Interface("org.freedesktop.UDisks2.Drive", 3)
        .Bool("Removable", true)
        .Text("ConnectionBus", "sdio")
        .Texts("MediaCompatibility", 1, "flash_sd")
        .Added(kBlock1, 2)
        .Interface("org.freedesktop.UDisks2.Block", 3)
        .Text("IdUsage", "filesystem")
        .Drive("Drive", 1)
        .Bool("HintSystem", false)
        .Interface("org.freedesktop.UDisks2.Filesystem", 0)
        .Write(folder / "card-reader");
  }
  {
    // An optical drive, then a floppy's media.
    Program p;
    Stick(p)
        .Changed(kDrive0, 2, 1)
        .Bool("Optical", true)
        .NoInvalidated()
        .Changed(kDrive0, 2, 2)
        .Bool("Optical", false)
        .Texts("MediaCompatibility", 2, "floppy")
        .NoInvalidated()
        .Write(folder / "optical-floppy");
  }
  {
    // The service restarts, then ends; another name's owner changes in between.
    Program p;
    Stick(p).OwnerChanged(true, true).OwnerChanged(false, false);
    Stick(p).OwnerChanged(true, false).Write(folder / "service-restart");
  }
  {
    // Signals of the right names but the wrong shape, between the ones that build the model.
    Program p;
    Stick(p).WrongShape(0 | 4).Byte(kDrive0).WrongShape(1 | 8).Text("x").WrongShape(2).WrongShape(3 | 8);
    p.Text("UDisks2").Write(folder / "wrong-shapes");
  }
  return 0;
}
