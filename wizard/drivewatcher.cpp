#include "wizard/drivewatcher.h"

#include <QSocketNotifier>
#include <QTimer>
#include <exception>

#include "platform/files.h"
#include "platform/platform.h"

namespace wizard {

namespace {

bool SameListing(const std::vector<checkutils::DriveEntry>& a, const std::vector<checkutils::DriveEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].text != b[i].text || a[i].root != b[i].root || a[i].volume.device != b[i].volume.device ||
        a[i].volume.mounted != b[i].volume.mounted) {
      return false;
    }
  }
  return true;
}

}  // namespace

DriveWatcher::DriveWatcher(Lister list_drives, const std::filesystem::path& mount_table, int poll_ms, QObject* parent)
    : QObject(parent),
      list_drives_(std::move(list_drives)),
      mount_table_(std::make_unique<platform::MountTableWatch>(mount_table)) {
  if (mount_table_->is_open()) {
    mount_watch_ = new QSocketNotifier(mount_table_->descriptor(), QSocketNotifier::Exception, this);
    mount_watch_->setObjectName("MountWatch");
    mount_watch_->setEnabled(false);
    connect(mount_watch_, &QSocketNotifier::activated, this, &DriveWatcher::Refresh);
  }
  // An MTP device that gvfs shows changes no mount: only a new listing finds it.
  if (poll_ms > 0) {
    poll_ = new QTimer(this);
    poll_->setObjectName("DrivePoll");
    poll_->setInterval(poll_ms);
    connect(poll_, &QTimer::timeout, this, &DriveWatcher::Refresh);
  }
}

void DriveWatcher::WatchDiskService(std::shared_ptr<platform::DiskService> service) {
  if (service == nullptr || !service->running() || disk_watch_ != nullptr) return;
  disk_service_ = std::move(service);
  disk_watch_ = new QSocketNotifier(disk_service_->event_fd(), QSocketNotifier::Read, this);
  disk_watch_->setObjectName("DiskWatch");
  disk_watch_->setEnabled(active_);
  connect(disk_watch_, &QSocketNotifier::activated, this, &DriveWatcher::TakeInDiskService);
}

void DriveWatcher::TakeInDiskService() {
  // Reads only what has arrived, never waiting for the service; other bus traffic lists nothing.
  const bool disks_changed = disk_service_->ProcessEvents();
  if (!disk_service_->running()) disk_watch_->setEnabled(false);  // the bus went away
  if (disks_changed) Refresh();
}

DriveWatcher::~DriveWatcher() {
  // Each notifier before its descriptor goes (with mount_table_, with the last owner of the service).
  delete mount_watch_;
  delete disk_watch_;
}

std::vector<checkutils::DriveEntry> DriveWatcher::List() {
  last_ = list_drives_ ? list_drives_() : std::vector<checkutils::DriveEntry>{};
  return last_;
}

void DriveWatcher::SetActive(bool active) {
  active_ = active;
  if (mount_watch_) mount_watch_->setEnabled(active);
  if (disk_watch_) {
    disk_watch_->setEnabled(active);
    // What the service told while nobody listened is taken in now.
    if (active) TakeInDiskService();
  }
  if (poll_) {
    if (active) {
      poll_->start();
    } else {
      poll_->stop();
    }
  }
}

void DriveWatcher::Refresh() {
  if (!active_) return;
  std::vector<checkutils::DriveEntry> drives;
  try {
    drives = list_drives_ ? list_drives_() : std::vector<checkutils::DriveEntry>{};
  } catch (const std::exception& e) {
    emit failed(QString::fromUtf8(e.what()));
    return;
  }
  // Mounts that are no drives of ours, and the poll, mostly change nothing: the window's list, an
  // open drop-down and the choice then stay as they are.
  if (SameListing(drives, last_)) return;
  last_ = drives;
  emit changed(last_);
}

}  // namespace wizard
