#include "wizard/drivewatcher.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>
#include <exception>
#include <utility>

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
  JoinListing();  // its answer, still queued for this object, goes with it
  // Each notifier before its descriptor goes (with mount_table_, with the last owner of the service).
  delete mount_watch_;
  delete disk_watch_;
}

void DriveWatcher::JoinListing() {
  std::lock_guard<std::mutex> lock(listing_mu_);
  if (listing_.joinable()) listing_.join();
}

std::vector<checkutils::DriveEntry> DriveWatcher::ListNow() {
  JoinListing();
  return list_drives_ ? list_drives_() : std::vector<checkutils::DriveEntry>{};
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
  if (in_flight_) {
    again_ = true;
    return;
  }
  // The thread that ran the last listing has ended (its answer has been delivered).
  std::lock_guard<std::mutex> lock(listing_mu_);
  if (listing_.joinable()) listing_.join();
  try {
    listing_ = std::thread([this, list = list_drives_] {
      std::vector<checkutils::DriveEntry> drives;
      QString error;
      bool ok = false;
      try {
        if (list) drives = list();
        ok = true;
      } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
      } catch (...) {
      }
      try {
        QMetaObject::invokeMethod(
            this, [this, ok, drives = std::move(drives), error] { Listed(ok, drives, error); }, Qt::QueuedConnection);
      } catch (...) {
        // No memory for the answer: this listing is lost, and so is the watch until the page shows again.
      }
    });
    in_flight_ = true;
  } catch (const std::exception& e) {
    emit failed(QString::fromUtf8(e.what()));
  }
}

void DriveWatcher::Listed(bool ok, const std::vector<checkutils::DriveEntry>& drives, const QString& error) {
  in_flight_ = false;
  if (active_) {
    if (!ok) {
      emit failed(error);
    } else if (!SameListing(drives, last_)) {
      // Mounts that are no drives of ours, and the poll, mostly change nothing: the window's list,
      // an open drop-down and the choice then stay as they are.
      last_ = drives;
      emit changed(last_);
    }
  }
  if (std::exchange(again_, false)) Refresh();
}

}  // namespace wizard
