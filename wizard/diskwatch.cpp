/*
 * Connects a disk service's event descriptor to the Qt event loop and mounts volumes for a search.
 * DiskWatch's notifier starts disabled, so nothing is read until SetEnabled(true), which also
 * takes in whatever queued meanwhile. Each read calls the changed callback only when ProcessEvents
 * reports a change.
 */
#include "wizard/diskwatch.h"

#include <QSocketNotifier>
#include <utility>

namespace wizard {

DiskWatch::DiskWatch(std::shared_ptr<platform::DiskService> service, std::function<void()> changed, QObject* parent)
    : QObject(parent), service_(std::move(service)), changed_(std::move(changed)) {
  // Without a running service no notifier is made, and SetEnabled does nothing.
  if (service_ == nullptr || !service_->running()) return;
  notifier_ = new QSocketNotifier(service_->event_fd(), QSocketNotifier::Read, this);
  notifier_->setObjectName("DiskWatch");
  notifier_->setEnabled(false);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { TakeIn(); });
}

void DiskWatch::SetEnabled(bool enabled) {
  if (notifier_ == nullptr) return;
  notifier_->setEnabled(enabled);
  if (enabled) TakeIn();
}

void DiskWatch::TakeIn() {
  // Reads only what has arrived: never waits for the service.
  if (service_->ProcessEvents() && changed_) changed_();
  if (!service_->running()) notifier_->setEnabled(false);  // the bus went away
}

std::filesystem::path MountForSearch(const platform::RemovableVolume& volume, const MountFn& mount,
                                     const updatelist::LogFn& log) {
  std::filesystem::path point;
  // Reported as the error when `mount` is empty, since nothing else sets it then.
  std::string error = "no disk service";
  const std::string device = platform::PathText(volume.device);
  if (mount && mount(volume, &point, &error)) {
    if (log) log("Mounted " + device + " at " + platform::PathText(point));
    return point;
  }
  if (log) log("Mount of " + device + " failed: " + error);
  return std::filesystem::path();
}

}  // namespace wizard
