// The desktop's disk service on Linux (udisks), and the list of removable volumes that joins its
// file systems with the MTP storages of the mount table.
#include <sys/sysmacros.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/drive_facts.h"
#include "platform/platform.h"
#include "platform/udisks_posix.h"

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
// the bus connection is not thread-safe, so one lock guards it.
struct DiskService::State {
  std::mutex mu;
  UdisksClient client;
};

DiskService::DiskService() : state_(std::make_unique<State>()) { state_->client.Connect(); }

DiskService::~DiskService() = default;

bool DiskService::running() const { return state_->client.connected(); }

int DiskService::event_fd() const { return state_->client.fd(); }

bool DiskService::ProcessEvents() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->client.Process();
}

std::vector<RemovableVolume> DiskService::Volumes(const DriveSources& sources) const {
  const std::string language = sources.language.empty() ? UserLanguage() : sources.language;
  std::vector<UdisksVolume> known;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    known = state_->client.RemovableVolumes();
  }
  std::vector<RemovableVolume> volumes;
  for (const UdisksVolume& v : known) {
    const std::string udev_label =
        sources.udev_label ? sources.udev_label(major(v.device_number), minor(v.device_number)) : std::string();
    RemovableVolume volume;
    volume.label = ServiceVolumeLabel(v.label, udev_label, language);
    volume.device = v.device;
    if (v.mount_points.empty()) {
      volume.mounted = false;
      volume.mount_object = v.object_path;
    } else if (RootIsReadable(v.mount_points.front())) {
      volume.root = v.mount_points.front();
    } else {
      continue;  // mounted, but its folder cannot be read
    }
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

std::vector<RemovableVolume> ListDesktopVolumes(const DiskService* service, const DriveSources& sources,
                                                std::vector<std::filesystem::path>* unanswered) {
  if (service == nullptr || !service->running()) return ListRemovableVolumes(sources, unanswered);
  std::vector<RemovableVolume> volumes = service->Volumes(sources);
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

}  // namespace platform
