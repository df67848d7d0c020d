/*
 * Keeps a model of the disk service's objects from D-Bus messages. Connect subscribes to three
 * signals and then reads GetManagedObjects into objects_, keyed by object path. Process dispatches
 * queued messages to the static handlers, which update entries and set changed_. The readers from
 * Basic to Strings each parse one property's variant and are nested under Properties and
 * Interfaces, with kMaxText and kMaxListItems bounding what is kept. RemovableVolumes joins each
 * block object to its drive object through the drive path and applies IsRemovableFileSystem, while
 * UdisksMount works apart from the model on a connection of its own.
 */
#include "platform/udisks_posix.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/drive_facts.h"

namespace platform {

namespace {

// The service's bus name and root path, and the interface names that Property and MarkInterface
// compare against.
constexpr char kService[] = "org.freedesktop.UDisks2";
constexpr char kRoot[] = "/org/freedesktop/UDisks2";
constexpr char kBlock[] = "org.freedesktop.UDisks2.Block";
constexpr char kFilesystem[] = "org.freedesktop.UDisks2.Filesystem";
constexpr char kDrive[] = "org.freedesktop.UDisks2.Drive";
constexpr char kObjectManager[] = "org.freedesktop.DBus.ObjectManager";

// Every call answers within this, or counts as failed.
constexpr uint64_t kCallTimeoutUsec = 5 * 1000 * 1000;
// A mount may have a file system to replay or the desktop's authorisation to ask first.
constexpr uint64_t kMountTimeoutUsec = 15 * 1000 * 1000;
// Bounds on what the service's answers can make the model hold.
constexpr size_t kMaxObjects = 4096;
// kMaxText bounds every string kept through Cut; list items past kMaxListItems are still read from
// the message but dropped.
constexpr size_t kMaxText = 4096;
constexpr size_t kMaxListItems = 64;

// Ends at the first NUL, at `size` or at kMaxText, whichever comes first: "/dev/sdb1\0" with size
// 10 gives the 9 bytes "/dev/sdb1".
std::string Cut(const char* text, size_t size) {
  const size_t end = std::min({size, kMaxText, static_cast<size_t>(std::find(text, text + size, '\0') - text)});
  return std::string(text, end);
}

// The value of a property whose variant holds `type`; any other type is skipped and leaves the
// value alone. Each answers false only when the message cannot be read on.
bool Basic(sd_bus_message* m, char type, void* value) {
  // A one-character signature; when the variant cannot be entered as `type`, it is skipped whole
  // so the caller can read on to the next dictionary entry.
  const char contents[2] = {type, '\0'};
  int r = sd_bus_message_enter_container(m, 'v', contents);
  if (r <= 0) return sd_bus_message_skip(m, "v") >= 0;
  return sd_bus_message_read_basic(m, type, value) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

bool Bool(sd_bus_message* m, bool* value) {
  // sd-bus reads a 'b' into an int; starting from the current value means a skipped variant writes
  // the same value back.
  int b = *value;
  if (!Basic(m, 'b', &b)) return false;
  *value = b != 0;
  return true;
}

// The text points into the message, so it is copied through Cut; a skipped variant leaves `text`
// null and the value alone.
bool Text(sd_bus_message* m, char type, std::string* value) {
  const char* text = nullptr;
  if (!Basic(m, type, &text)) return false;
  if (text != nullptr) *value = Cut(text, std::strlen(text));
  return true;
}

// The service's byte strings carry their terminating NUL, which Cut drops.
bool Bytes(sd_bus_message* m, std::string* value) {
  if (sd_bus_message_enter_container(m, 'v', "ay") <= 0) return sd_bus_message_skip(m, "v") >= 0;
  const void* data = nullptr;
  size_t size = 0;
  if (sd_bus_message_read_array(m, 'y', &data, &size) < 0) return false;
  *value = size == 0 ? std::string() : Cut(static_cast<const char*>(data), size);
  return sd_bus_message_exit_container(m) >= 0;
}

// The variant holds an array of byte arrays, so two containers are entered and later exited, inner
// first. The list is cleared only once the type matched, and empty items and those past the cap
// are read but not kept; read_array answers 0 at the array's end.
bool ByteArrays(sd_bus_message* m, std::vector<std::string>* value) {
  if (sd_bus_message_enter_container(m, 'v', "aay") <= 0) return sd_bus_message_skip(m, "v") >= 0;
  if (sd_bus_message_enter_container(m, 'a', "ay") <= 0) return false;
  value->clear();
  for (;;) {
    const void* data = nullptr;
    size_t size = 0;
    const int r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r < 0) return false;
    if (r == 0) break;
    if (value->size() < kMaxListItems && size > 0) value->push_back(Cut(static_cast<const char*>(data), size));
  }
  return sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// The loop ends when read_basic answers 0 (the array's end) or fails; only the 0 counts as a good
// read.
bool Strings(sd_bus_message* m, std::vector<std::string>* value) {
  if (sd_bus_message_enter_container(m, 'v', "as") <= 0) return sd_bus_message_skip(m, "v") >= 0;
  if (sd_bus_message_enter_container(m, 'a', "s") <= 0) return false;
  value->clear();
  const char* text = nullptr;
  int r;
  while ((r = sd_bus_message_read_basic(m, 's', &text)) > 0) {
    if (value->size() < kMaxListItems) value->push_back(Cut(text, std::strlen(text)));
  }
  return r == 0 && sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// One property of `interface`, its name read already and its variant next.
bool Property(sd_bus_message* m, std::string_view interface, std::string_view name, UdisksObject* o) {
  // Unknown names and interfaces fall through to the skip below, so an unfamiliar property never
  // fails the read.
  if (interface == kBlock) {
    if (name == "Device") return Bytes(m, &o->device);
    if (name == "PreferredDevice") return Bytes(m, &o->preferred_device);
    if (name == "DeviceNumber") return Basic(m, 't', &o->device_number);
    if (name == "IdUsage") return Text(m, 's', &o->id_usage);
    if (name == "IdLabel") return Text(m, 's', &o->id_label);
    if (name == "HintIgnore") return Bool(m, &o->hint_ignore);
    if (name == "HintSystem") return Bool(m, &o->hint_system);
    // The Drive property is an object path ('o'), not a plain string.
    if (name == "Drive") return Text(m, 'o', &o->drive);
  } else if (interface == kFilesystem) {
    if (name == "MountPoints") return ByteArrays(m, &o->mount_points);
  } else if (interface == kDrive) {
    if (name == "Removable") return Bool(m, &o->removable);
    if (name == "MediaRemovable") return Bool(m, &o->media_removable);
    if (name == "Optical") return Bool(m, &o->optical);
    if (name == "ConnectionBus") return Text(m, 's', &o->connection_bus);
    if (name == "MediaCompatibility") return Strings(m, &o->media_compatibility);
  }
  return sd_bus_message_skip(m, "v") >= 0;
}

// Sets or clears one presence flag; any other interface name changes nothing.
void MarkInterface(std::string_view interface, bool present, UdisksObject* o) {
  if (interface == kBlock) o->block = present;
  if (interface == kFilesystem) o->filesystem = present;
  if (interface == kDrive) o->is_drive = present;
}

// a{sv}: the properties of `interface`.
bool Properties(sd_bus_message* m, std::string_view interface, UdisksObject* o) {
  // Each dict entry is entered, its name read, its variant handled and the entry exited; a failure
  // midway leaves the message partly read, so callers parse into a copy and discard it.
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
  int r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read_basic(m, 's', &name) <= 0 || !Property(m, interface, name, o) ||
        sd_bus_message_exit_container(m) < 0) {
      return false;
    }
  }
  return r == 0 && sd_bus_message_exit_container(m) >= 0;
}

// a{sa{sv}}: the interfaces of one object and their properties.
bool Interfaces(sd_bus_message* m, UdisksObject* o) {
  // Each interface is marked present before its properties are read.
  if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0) return false;
  int r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
    const char* interface = nullptr;
    if (sd_bus_message_read_basic(m, 's', &interface) <= 0) return false;
    MarkInterface(interface, true, o);
    if (!Properties(m, interface, o) || sd_bus_message_exit_container(m) < 0) return false;
  }
  return r == 0 && sd_bus_message_exit_container(m) >= 0;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A D-Bus error gives its name and message, cut like other texts and then to 512 bytes; otherwise
// the negative errno from sd-bus is named, or EIO when r is not negative.
std::string ErrorText(const sd_bus_error& error, int r) {
  if (sd_bus_error_is_set(&error)) {
    std::string text = error.name;
    if (error.message != nullptr) text += std::string(": ") + error.message;
    return Cut(text.c_str(), text.size()).substr(0, 512);
  }
  return std::strerror(r < 0 ? -r : EIO);
}

}  // namespace

// The block object must carry Block and Filesystem, be used as a file system and carry neither
// hint; the drive's properties are then mapped onto DiskFacts. A media entry such as "optical_cd"
// counts as optical.
bool IsRemovableFileSystem(const UdisksObject& block, const UdisksObject& drive) {
  if (!block.block || !block.filesystem || block.id_usage != "filesystem" || block.hint_ignore || block.hint_system) {
    return false;
  }
  if (!drive.is_drive) return false;
  DiskFacts facts;
  facts.optical_or_floppy = drive.optical;
  for (const std::string& media : drive.media_compatibility) {
    if (StartsWith(media, "optical") || StartsWith(media, "floppy")) facts.optical_or_floppy = true;
  }
  facts.removable_media = drive.media_removable;
  // A card in a reader's slot on the MMC bus: the service counts it removable, never a soldered chip.
  facts.card_bus = drive.connection_bus == "sdio";
  facts.soldered = !drive.removable;
  return IsRemovableDisk(facts);
}

UdisksClient::~UdisksClient() { Disconnect(); }

// Slots are released before the bus is closed; bus_ is left null, so a second call does nothing.
void UdisksClient::Disconnect() {
  for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
  slots_.clear();
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
}

// Any failure below leaves the client disconnected with an empty model.
bool UdisksClient::Connect() {
  Disconnect();
  objects_.clear();
  if (sd_bus_open_system(&bus_) < 0) {
    bus_ = nullptr;
    return false;
  }
  // This timeout bounds GetManagedObjects as well.
  sd_bus_set_method_call_timeout(bus_, kCallTimeoutUsec);
  // Subscribed before the objects are read, so that no change between the two is missed.
  struct Match {
    const char* rule;
    sd_bus_message_handler_t handler;
  };
  const Match matches[] = {
      {"type='signal',sender='org.freedesktop.UDisks2',path='/org/freedesktop/UDisks2',"
       "interface='org.freedesktop.DBus.ObjectManager',member='InterfacesAdded'",
       &UdisksClient::OnInterfacesAdded},
      {"type='signal',sender='org.freedesktop.UDisks2',path='/org/freedesktop/UDisks2',"
       "interface='org.freedesktop.DBus.ObjectManager',member='InterfacesRemoved'",
       &UdisksClient::OnInterfacesRemoved},
      {"type='signal',sender='org.freedesktop.UDisks2',path_namespace='/org/freedesktop/UDisks2',"
       "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'",
       &UdisksClient::OnPropertiesChanged},
  };
  // Each handler gets `this` as userdata, so the client stays put while connected (copying is
  // deleted); each slot is kept for Disconnect to release.
  for (const Match& match : matches) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match(bus_, &slot, match.rule, match.handler, this) < 0) {
      Disconnect();
      return false;
    }
    slots_.push_back(slot);
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The error is freed at once: only r decides success.
  int r = sd_bus_call_method(bus_, kService, kRoot, kObjectManager, "GetManagedObjects", &error, &reply, "");
  sd_bus_error_free(&error);
  // Objects past kMaxObjects are still parsed so the reply is read to its end, but not stored; r
  // == 0 after the loop confirms the whole array was read.
  bool ok = r >= 0 && sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") > 0;
  while (ok && (r = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    UdisksObject object;
    ok = sd_bus_message_read_basic(reply, 'o', &path) > 0 && Interfaces(reply, &object) &&
         sd_bus_message_exit_container(reply) >= 0;
    // The key copies `path`, which points into the reply that is released below.
    if (ok && objects_.size() < kMaxObjects) objects_[path] = std::move(object);
  }
  ok = ok && r == 0;
  sd_bus_message_unref(reply);
  if (!ok) {
    Disconnect();
    objects_.clear();
  }
  return ok;
}

int UdisksClient::fd() const { return bus_ == nullptr ? -1 : sd_bus_get_fd(bus_); }

// changed_ starts false here and is set by the handlers that sd_bus_process runs.
bool UdisksClient::Process() {
  if (bus_ == nullptr) return false;
  changed_ = false;
  // Whatever is queued, and no more than that: a service that floods the bus cannot hold us.
  for (int i = 0; i < 1024; ++i) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r <= 0) {
      if (r < 0) {
        // The bus went away: the last model stays, and no further events come.
        Disconnect();
        // The call answers true, and connected() is false from then on.
        return true;
      }
      break;
    }
  }
  return changed_;
}

// Each handler answers 0 whatever it finds, so a malformed signal is ignored. The interfaces are
// parsed into a copy, which replaces the entry only when fully read; a new path is added only
// below kMaxObjects.
int UdisksClient::OnInterfacesAdded(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* client = static_cast<UdisksClient*>(self);
  const char* path = nullptr;
  if (sd_bus_message_read_basic(m, 'o', &path) <= 0) return 0;
  auto it = client->objects_.find(path);
  if (it == client->objects_.end()) {
    if (client->objects_.size() >= kMaxObjects) return 0;
    it = client->objects_.emplace(path, UdisksObject{}).first;
  }
  UdisksObject updated = it->second;
  if (Interfaces(m, &updated)) it->second = std::move(updated);
  client->changed_ = true;
  return 0;
}

// read_strv allocates the array and each name, all freed here. An unknown path is ignored, and an
// object is erased once none of the three interfaces remains.
int UdisksClient::OnInterfacesRemoved(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* client = static_cast<UdisksClient*>(self);
  const char* path = nullptr;
  if (sd_bus_message_read_basic(m, 'o', &path) <= 0) return 0;
  auto it = client->objects_.find(path);
  if (it == client->objects_.end()) return 0;
  char** names = nullptr;
  if (sd_bus_message_read_strv(m, &names) < 0) return 0;
  for (char** name = names; name != nullptr && *name != nullptr; ++name) {
    MarkInterface(*name, false, &it->second);
    std::free(*name);
  }
  std::free(names);
  if (!it->second.block && !it->second.filesystem && !it->second.is_drive) client->objects_.erase(it);
  client->changed_ = true;
  return 0;
}

// The object comes from the message's path; the body's interface name and changed properties are
// read, and only objects already in the model are updated.
int UdisksClient::OnPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* client = static_cast<UdisksClient*>(self);
  auto it = client->objects_.find(sd_bus_message_get_path(m));
  const char* interface = nullptr;
  if (it == client->objects_.end() || sd_bus_message_read_basic(m, 's', &interface) <= 0) return 0;
  UdisksObject updated = it->second;
  if (Properties(m, interface, &updated)) {
    it->second = std::move(updated);
    client->changed_ = true;
  }
  return 0;
}

// The drive is looked up by the block's Drive path, so "/" or a drive the model lacks leaves the
// block out. The preferred device node is used when the service gives one.
std::vector<UdisksVolume> UdisksClient::RemovableVolumes() const {
  std::vector<UdisksVolume> volumes;
  for (const auto& [path, object] : objects_) {
    const auto drive = objects_.find(object.drive);
    if (drive == objects_.end() || !IsRemovableFileSystem(object, drive->second)) continue;
    const std::string& device = object.preferred_device.empty() ? object.device : object.preferred_device;
    volumes.push_back({path, device, object.device_number, object.id_label, object.mount_points});
  }
  return volumes;
}

// A connection of its own, so this touches no client's state. The steps run in a chain that stops
// at the first failure; the result needs a read that answered a value and a non-empty mount point.
bool UdisksMount(const std::string& object_path, std::filesystem::path* mount_point, std::string* error) {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    *error = ErrorText(SD_BUS_ERROR_NULL, r);
    return false;
  }
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error bus_error = SD_BUS_ERROR_NULL;
  const char* point = nullptr;
  // No options: the service's defaults, the desktop's authorisation included.
  r = sd_bus_message_new_method_call(bus, &call, kService, object_path.c_str(), kFilesystem, "Mount");
  // An empty a{sv} of options: zero entries.
  if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 0);
  if (r >= 0) r = sd_bus_call(bus, call, kMountTimeoutUsec, &bus_error, &reply);
  if (r >= 0) r = sd_bus_message_read_basic(reply, 's', &point);
  const bool ok = r > 0 && point != nullptr && *point != '\0';
  if (ok) {
    *mount_point = Cut(point, std::strlen(point));
  } else {
    *error = r > 0 ? std::string("the service answered no mount point") : ErrorText(bus_error, r);
  }
  // sd-bus's free and unref functions accept the nulls an early failure leaves.
  sd_bus_error_free(&bus_error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return ok;
}

}  // namespace platform
