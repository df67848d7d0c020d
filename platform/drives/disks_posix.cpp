// The desktop's disk service on Linux (udisks), and the list of removable volumes that joins its
// file systems with the MTP storages of the mount table.
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/drives/disk_service.h"
#include "platform/drives/drive_facts.h"
#include "platform/drives/drives.h"
#include "platform/drives/udisks_posix.h"
#include "platform/process/bounded_call.h"

namespace platform {

namespace {

// The service's label, unless udev has one that the service could not give: the service passes
// only UTF-8 and cuts a FAT label written in an OEM code page at its first byte that is not.
std::string ServiceVolumeLabel(const std::string& service_label, const std::string& udev_label,
                               const std::string& language) {
  if (!udev_label.empty() && (service_label.empty() || !ulvenor::IsValidUtf8(udev_label))) {
    return DecodeVolumeLabel(udev_label, language);
  }
  return service_label;
}

std::string SortKey(const RemovableVolume& volume) { return volume.mounted ? volume.root.native() : volume.device; }

}  // namespace

// The window's thread takes in the service's notices while a listing on a worker reads the disks:
// the bus connection is not thread-safe, so one lock guards it. The connection is made beside it
// (connect_mu) and put in place once made, so that nobody waits on the lock while it is made.
struct DiskService::State {
  std::mutex connect_mu;
  bool tried = false;
  std::mutex mu;
  std::unique_ptr<UdisksClient> client = std::make_unique<UdisksClient>();
};

DiskService::DiskService(Start start) : state_(std::make_unique<State>()) {
  if (start == Start::kNow) Connect();
}

DiskService::~DiskService() = default;

bool DiskService::Connect(const std::function<bool()>& stopped) const {
  std::lock_guard<std::mutex> connecting(state_->connect_mu);
  if (!state_->tried) {
    auto client = std::make_unique<UdisksClient>();
    client->Connect(std::chrono::milliseconds(5000), stopped);
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->client = std::move(client);
    state_->tried = true;
  }
  return running();
}

bool DiskService::running() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->client->connected();
}

int DiskService::event_fd() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->client->fd();
}

bool DiskService::ProcessEvents() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->client->Process();
}

std::string DiskService::note() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->client->overflowed()) return std::string();
  return "the disk service shows more drives and file systems than are kept (4096): some may be missing from the list";
}

std::vector<RemovableVolume> DiskService::Volumes(const DriveSources& sources,
                                                  std::vector<std::filesystem::path>* unanswered) const {
  Connect();
  const std::string language = sources.language.empty() ? UserLanguage() : sources.language;
  std::vector<UdisksVolume> known;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    known = state_->client->RemovableVolumes();
  }
  std::vector<RemovableVolume> volumes;
  for (const UdisksVolume& v : known) {
    const std::string udev_label =
        sources.udev_label ? sources.udev_label(major(v.device_number), minor(v.device_number)) : std::string();
    RemovableVolume volume;
    volume.label = ServiceVolumeLabel(v.label, udev_label, language);
    volume.device = v.device;
    volume.plug = v.plug;
    if (v.mount_points.empty()) {
      volume.mounted = false;
      volume.mount_object = v.object_path;
    } else {
      // The probe reaches the drive (a card that does not answer): under a deadline, so that one
      // slow drive cannot hold the listing.
      const std::optional<bool> readable = ProbeRootReadable(sources, v.mount_points.front());
      if (!readable) {
        if (unanswered) unanswered->push_back(v.mount_points.front());
        continue;
      }
      if (!*readable) continue;  // mounted, but its folder cannot be read
      volume.root = v.mount_points.front();
    }
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

std::vector<RemovableVolume> ListDesktopVolumes(const DiskService* service, const DriveSources& sources,
                                                std::vector<std::filesystem::path>* unanswered) {
  if (service == nullptr || !service->Connect()) return ListRemovableVolumes(sources, unanswered);
  std::vector<RemovableVolume> volumes = service->Volumes(sources, unanswered);
  DriveSources mtp_only = sources;
  mtp_only.block_devices = false;
  for (RemovableVolume& storage : ListRemovableVolumes(mtp_only, unanswered)) volumes.push_back(std::move(storage));
  std::stable_sort(volumes.begin(), volumes.end(),
                   [](const RemovableVolume& a, const RemovableVolume& b) { return SortKey(a) < SortKey(b); });
  return volumes;
}

bool MountVolume(const RemovableVolume& volume, std::filesystem::path* mount_point, std::string* error) {
  if (volume.mount_object.empty()) {
    *error = "no file system of the disk service";
    return false;
  }
  return UdisksMount(volume.mount_object, mount_point, error);
}

bool MountVolumeUnlessStopped(const RemovableVolume& volume, std::filesystem::path* mount_point, std::string* error,
                              const std::function<bool()>& stopped) {
  if (volume.mount_object.empty()) {
    *error = "no file system of the disk service";
    return false;
  }
  return UdisksMount(volume.mount_object, mount_point, error, stopped);
}

}  // namespace platform
