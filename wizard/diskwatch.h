// The wizard's side of the desktop's disk service: its notices of disks plugged, unplugged, mounted
// and unmounted wake the device page's list, and a file system the list shows unmounted is mounted
// when the user goes on with it.
#ifndef ULVENOR_WIZARD_DISKWATCH_H_
#define ULVENOR_WIZARD_DISKWATCH_H_

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "catalogue/logfn.h"
#include "platform/platform.h"

class QSocketNotifier;

namespace wizard {

// Calls `changed` when the service's disks changed, while enabled. Idle without a running service.
class DiskWatch : public QObject {
 public:
  DiskWatch(std::shared_ptr<platform::DiskService> service, std::function<void()> changed, QObject* parent);
  // Enabling also takes in what the service told meanwhile.
  void SetEnabled(bool enabled);

 private:
  void TakeIn();

  std::shared_ptr<platform::DiskService> service_;
  std::function<void()> changed_;
  QSocketNotifier* notifier_ = nullptr;
};

using MountFn = std::function<bool(const platform::RemovableVolume&, std::filesystem::path*, std::string*)>;

// Mounts `volume` through `mount` and logs the outcome; answers the mount point, or an empty path
// (nothing to search) when the mount was refused or failed. Any thread.
std::filesystem::path MountForSearch(const platform::RemovableVolume& volume, const MountFn& mount,
                                     const updatelist::LogFn& log);

}  // namespace wizard

#endif  // ULVENOR_WIZARD_DISKWATCH_H_
