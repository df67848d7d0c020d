#include "platform/drives/udisks_posix.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/bus/bus_posix.h"
#include "platform/drives/drive_facts.h"

namespace platform {

namespace {

constexpr char kService[] = "org.freedesktop.UDisks2";
constexpr char kRoot[] = "/org/freedesktop/UDisks2";
constexpr char kBlock[] = "org.freedesktop.UDisks2.Block";
constexpr char kFilesystem[] = "org.freedesktop.UDisks2.Filesystem";
constexpr char kDrive[] = "org.freedesktop.UDisks2.Drive";
constexpr char kObjectManager[] = "org.freedesktop.DBus.ObjectManager";

using Clock = BusClock;

// Every call answers within this, or counts as failed.
constexpr uint64_t kCallTimeoutUsec = 5 * 1000 * 1000;
// A connection's handshake (authentication and Hello) before a mount.
constexpr std::chrono::milliseconds kConnectDeadline{5000};
// A mount may have a file system to replay or the desktop's authorisation to ask first.
constexpr uint64_t kMountTimeoutUsec = 15 * 1000 * 1000;
// Bounds on what the service's answers can make the model hold.
constexpr size_t kMaxObjects = 4096;
constexpr size_t kMaxText = 4096;
constexpr size_t kMaxListItems = 64;

std::string Cut(const char* text, size_t size) {
  const size_t end = std::min({size, kMaxText, static_cast<size_t>(std::find(text, text + size, '\0') - text)});
  return std::string(text, end);
}

// The value of a property whose variant holds `type`; any other type is skipped and leaves the
// value alone. Each answers false only when the message cannot be read on.
bool Basic(sd_bus_message* m, char type, void* value) {
  const char contents[2] = {type, '\0'};
  int r = sd_bus_message_enter_container(m, 'v', contents);
  if (r <= 0) return sd_bus_message_skip(m, "v") >= 0;
  return sd_bus_message_read_basic(m, type, value) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

bool Bool(sd_bus_message* m, bool* value) {
  int b = *value;
  if (!Basic(m, 'b', &b)) return false;
  *value = b != 0;
  return true;
}

bool Text(sd_bus_message* m, char type, std::string* value) {
  const char* text = nullptr;
  if (!Basic(m, type, &text)) return false;
  if (text != nullptr) *value = Cut(text, std::strlen(text));
  return true;
}

bool Bytes(sd_bus_message* m, std::string* value) {
  if (sd_bus_message_enter_container(m, 'v', "ay") <= 0) return sd_bus_message_skip(m, "v") >= 0;
  const void* data = nullptr;
  size_t size = 0;
  if (sd_bus_message_read_array(m, 'y', &data, &size) < 0) return false;
  *value = size == 0 ? std::string() : Cut(static_cast<const char*>(data), size);
  return sd_bus_message_exit_container(m) >= 0;
}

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
  if (interface == kBlock) {
    if (name == "Device") return Bytes(m, &o->device);
    if (name == "PreferredDevice") return Bytes(m, &o->preferred_device);
    if (name == "DeviceNumber") return Basic(m, 't', &o->device_number);
    if (name == "IdUsage") return Text(m, 's', &o->id_usage);
    if (name == "IdLabel") return Text(m, 's', &o->id_label);
    if (name == "HintIgnore") return Bool(m, &o->hint_ignore);
    if (name == "HintSystem") return Bool(m, &o->hint_system);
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

void MarkInterface(std::string_view interface, bool present, UdisksObject* o) {
  if (interface == kBlock) o->block = present;
  if (interface == kFilesystem) o->filesystem = present;
  if (interface == kDrive) o->is_drive = present;
}

// a{sv}: the properties of `interface`.
bool Properties(sd_bus_message* m, std::string_view interface, UdisksObject* o) {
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

// What the model keeps: an object that can make a removable volume, whatever the rule that then
// decides. A drive that is neither removable nor of removable media never holds one.
bool MayMakeRemovableVolume(const UdisksObject& o) {
  return (o.block && o.filesystem) || (o.is_drive && (o.removable || o.media_removable));
}

// Opens a connection to the system bus and waits for its handshake, at most until `deadline`.
int OpenSystemBus(sd_bus** bus, Clock::time_point deadline, const std::function<bool()>& stopped) {
  return OpenBus(BusKind::kSystem, bus, deadline, stopped, kCallTimeoutUsec);
}

std::string ErrorText(const sd_bus_error& error, int r) {
  if (sd_bus_error_is_set(&error)) {
    std::string text = error.name;
    if (error.message != nullptr) text += std::string(": ") + error.message;
    return Cut(text.c_str(), text.size()).substr(0, 512);
  }
  return std::strerror(r < 0 ? -r : EIO);
}

}  // namespace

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

const BusSignal UdisksClient::kSubscriptions[4] = {
    {kService, kRoot, false, kObjectManager, "InterfacesAdded", nullptr, &UdisksClient::OnInterfacesAdded},
    {kService, kRoot, false, kObjectManager, "InterfacesRemoved", nullptr, &UdisksClient::OnInterfacesRemoved},
    {kService, kRoot, true, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr,
     &UdisksClient::OnPropertiesChanged},
    {"org.freedesktop.DBus", "/org/freedesktop/DBus", false, "org.freedesktop.DBus", "NameOwnerChanged", kService,
     &UdisksClient::OnNameOwnerChanged},
};

UdisksClient::~UdisksClient() { Disconnect(); }

void UdisksClient::Disconnect() {
  for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
  slots_.clear();
  reading_ = sd_bus_slot_unref(reading_);
  if (bus_ != nullptr) sd_bus_close_unref(bus_);
  bus_ = nullptr;
}

bool UdisksClient::Connect(std::chrono::milliseconds deadline, const std::function<bool()>& stopped) {
  Disconnect();
  objects_.clear();
  overflowed_ = false;
  const Clock::time_point until = Clock::now() + deadline;
  if (OpenSystemBus(&bus_, until, stopped) < 0) return false;
  // Subscribed before the objects are read, so that no change between the two is missed; the
  // subscriptions are not awaited: the bus takes them in before the call that follows.
  if (SubscribeSignals(bus_, kSubscriptions, std::size(kSubscriptions), this, &slots_) < 0) {
    Disconnect();
    return false;
  }
  read_result_ = 0;
  const bool ok = AskManagedObjects() && PumpBus(bus_, until, stopped, [this] { return read_result_ != 0; }) == 0 &&
                  read_result_ > 0;
  if (!ok) {
    Disconnect();
    objects_.clear();
  }
  return ok;
}

bool UdisksClient::ReadManagedObjects(sd_bus_message* m, std::map<std::string, UdisksObject>* objects,
                                      bool* overflowed) {
  int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
  bool ok = r > 0;
  while (ok && (r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    UdisksObject object;
    ok =
        sd_bus_message_read_basic(m, 'o', &path) > 0 && Interfaces(m, &object) && sd_bus_message_exit_container(m) >= 0;
    // What is kept is bounded, not what is seen: the other disks of a machine with thousands of
    // them cannot push a navigator out of the model.
    if (!ok || !MayMakeRemovableVolume(object)) continue;
    if (objects->size() < kMaxObjects || objects->count(path) != 0) {
      (*objects)[path] = std::move(object);
    } else {
      *overflowed = true;
    }
  }
  return ok && r == 0;
}

bool UdisksClient::AskManagedObjects() {
  reading_ = sd_bus_slot_unref(reading_);
  read_again_ = false;
  return sd_bus_call_method_async(bus_, &reading_, kService, kRoot, kObjectManager, "GetManagedObjects",
                                  &UdisksClient::OnManagedObjects, this, "") >= 0;
}

void UdisksClient::NumberPlug(const UdisksObject* before, UdisksObject* updated) {
  const bool mounted_now = before != nullptr && before->mount_points.empty() && !updated->mount_points.empty();
  updated->plug = before == nullptr || mounted_now ? ++last_plug_ : before->plug;
}

int UdisksClient::OnManagedObjects(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* client = static_cast<UdisksClient*>(self);
  // The call has answered: the next change that needs a reading starts one (sd-bus holds the slot
  // until this handler returns).
  client->reading_ = sd_bus_slot_unref(client->reading_);
  std::map<std::string, UdisksObject> objects;
  bool overflowed = false;
  const bool ok = !sd_bus_message_is_method_error(m, nullptr) && ReadManagedObjects(m, &objects, &overflowed);
  client->read_result_ = ok ? 1 : -1;
  if (ok) {
    // What stayed as it was keeps its number; what came or was mounted meanwhile gets a new one.
    for (auto& [path, object] : objects) {
      const auto before = client->objects_.find(path);
      client->NumberPlug(before == client->objects_.end() ? nullptr : &before->second, &object);
    }
    client->objects_ = std::move(objects);
    client->overflowed_ = overflowed;
    client->changed_ = true;
  }
  // A file system came while the answer was on its way: it may have been written before the change.
  if (client->read_again_) client->AskManagedObjects();
  return 0;
}

int UdisksClient::OnNameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* client = static_cast<UdisksClient*>(self);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0 || std::strcmp(name, kService) != 0) return 0;
  // The service ended (its disks are gone with it) or another one took its name: what the old one
  // told is dropped, and a new one is asked afresh.
  client->objects_.clear();
  client->overflowed_ = false;
  client->changed_ = true;
  if (new_owner != nullptr && *new_owner != '\0') client->AskManagedObjects();
  return 0;
}

bool UdisksClient::TakeSignal(sd_bus_message* m) {
  changed_ = false;
  for (const BusSignal& subscription : kSubscriptions) {
    if (sd_bus_message_is_signal(m, subscription.interface, subscription.member) > 0) {
      subscription.handler(m, this, nullptr);
      break;
    }
  }
  return changed_;
}

int UdisksClient::fd() const { return bus_ == nullptr ? -1 : sd_bus_get_fd(bus_); }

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
        return true;
      }
      break;
    }
  }
  return changed_;
}

int UdisksClient::OnInterfacesAdded(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* client = static_cast<UdisksClient*>(self);
  const char* path = nullptr;
  if (sd_bus_message_read_basic(m, 'o', &path) <= 0) return 0;
  auto it = client->objects_.find(path);
  UdisksObject updated = it == client->objects_.end() ? UdisksObject{} : it->second;
  if (!Interfaces(m, &updated)) return 0;
  if (MayMakeRemovableVolume(updated)) {
    client->NumberPlug(it == client->objects_.end() ? nullptr : &it->second, &updated);
    if (it != client->objects_.end()) {
      it->second = std::move(updated);
    } else if (client->objects_.size() < kMaxObjects) {
      client->objects_.emplace(path, std::move(updated));
    } else {
      client->overflowed_ = true;
      return 0;
    }
    client->changed_ = true;
  } else if (updated.filesystem && !updated.block) {
    // A file system came to a block device that was not kept (it had none: a reader without its
    // card, a volume probed late): its facts are read anew, once more when a reading is under way.
    if (client->reading_ == nullptr) {
      client->AskManagedObjects();
    } else {
      client->read_again_ = true;
    }
  }
  return 0;
}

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
  if (!MayMakeRemovableVolume(it->second)) client->objects_.erase(it);
  client->changed_ = true;
  return 0;
}

int UdisksClient::OnPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* client = static_cast<UdisksClient*>(self);
  auto it = client->objects_.find(sd_bus_message_get_path(m));
  const char* interface = nullptr;
  if (it == client->objects_.end() || sd_bus_message_read_basic(m, 's', &interface) <= 0) return 0;
  UdisksObject updated = it->second;
  if (Properties(m, interface, &updated)) {
    client->NumberPlug(&it->second, &updated);
    it->second = std::move(updated);
    client->changed_ = true;
  }
  return 0;
}

std::vector<UdisksVolume> UdisksClient::RemovableVolumes() const {
  std::vector<UdisksVolume> volumes;
  for (const auto& [path, object] : objects_) {
    const auto drive = objects_.find(object.drive);
    if (drive == objects_.end() || !IsRemovableFileSystem(object, drive->second)) continue;
    const std::string& device = object.preferred_device.empty() ? object.device : object.preferred_device;
    volumes.push_back({path, device, object.device_number, object.id_label, object.mount_points, object.plug});
  }
  return volumes;
}

bool UdisksMount(const std::string& object_path, std::filesystem::path* mount_point, std::string* error,
                 const std::function<bool()>& stopped) {
  sd_bus* bus = nullptr;
  int r = OpenSystemBus(&bus, Clock::now() + kConnectDeadline, stopped);
  if (r < 0) {
    *error = ErrorText(SD_BUS_ERROR_NULL, r);
    return false;
  }
  struct Answer {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::string point;
    int r = 0;
  } answer;
  auto on_answer = [&answer](sd_bus_message* m) {
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
      sd_bus_error_copy(&answer.error, e);
      answer.r = -EIO;
      return;
    }
    const char* point = nullptr;
    answer.r = sd_bus_message_read_basic(m, 's', &point);
    if (answer.r > 0 && point != nullptr) answer.point = Cut(point, std::strlen(point));
  };
  sd_bus_message* call = nullptr;
  // No options: the service's defaults, the desktop's authorisation included.
  r = sd_bus_message_new_method_call(bus, &call, kService, object_path.c_str(), kFilesystem, "Mount");
  if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 0);
  // The mount's own time-out ends the wait too (sd-bus answers it as an error); a stop ends it at once.
  if (r >= 0) {
    r = CallWithin(bus, call, kMountTimeoutUsec,
                   Clock::now() + std::chrono::microseconds(kMountTimeoutUsec) + std::chrono::seconds(1), stopped,
                   on_answer);
  }
  if (r >= 0) r = answer.r;
  const bool ok = r > 0 && !answer.point.empty();
  if (ok) {
    *mount_point = answer.point;
  } else if (r == -ECANCELED) {
    *error = "stopped";
  } else {
    *error = r > 0 ? std::string("the service answered no mount point") : ErrorText(answer.error, r);
  }
  sd_bus_error_free(&answer.error);
  sd_bus_message_unref(call);
  // Nothing is flushed on the way out: a bus that does not read must not hold the caller.
  sd_bus_close_unref(bus);
  return ok;
}

}  // namespace platform
