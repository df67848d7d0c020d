#include "wizard/drivewatcher.h"

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <exception>
#include <utility>

#include "platform/drives/disk_service.h"

namespace wizard {

DriveWatcher::DriveWatcher(Lister list_drives, const std::filesystem::path& mount_table, int poll_ms, QObject* parent)
    : QObject(parent), follower_(std::move(list_drives), mount_table, std::chrono::milliseconds(poll_ms)) {
  mount_watch_ = Notifier(follower_.mount_table_descriptor(), true, "MountWatch");
  answer_watch_ = Notifier(follower_.answer_descriptor(), false, "ListingAnswer");
  // The answer of a listing started on the device page is still taken once the page is left.
  if (answer_watch_ != nullptr) answer_watch_->setEnabled(true);
  // An MTP device that gvfs shows changes no mount: only a new listing finds it.
  if (follower_.poll_interval().count() > 0) {
    poll_ = new QTimer(this);
    poll_->setObjectName("DrivePoll");
    poll_->setInterval(follower_.poll_interval());
    connect(poll_, &QTimer::timeout, this, &DriveWatcher::Refresh);
  }
}

QSocketNotifier* DriveWatcher::Notifier(int descriptor, bool priority, const char* name) {
  if (descriptor < 0) return nullptr;
  auto* notifier = new QSocketNotifier(descriptor, priority ? QSocketNotifier::Exception : QSocketNotifier::Read, this);
  notifier->setObjectName(name);
  notifier->setEnabled(false);
  connect(notifier, &QSocketNotifier::activated, this, [this, descriptor] { Woke(descriptor); });
  return notifier;
}

void DriveWatcher::WatchDiskService(std::shared_ptr<platform::DiskService> service) {
  if (disk_watch_ != nullptr) return;
  follower_.WatchDiskService(std::move(service));
  disk_watch_ = Notifier(follower_.disk_service_descriptor(), false, "DiskWatch");
  if (disk_watch_ != nullptr) disk_watch_->setEnabled(follower_.active());
}

DriveWatcher::~DriveWatcher() {
  // Each notifier before its descriptor goes (with the follower, with the last owner of the service).
  delete mount_watch_;
  delete disk_watch_;
  delete answer_watch_;
}

void DriveWatcher::JoinListing() { follower_.JoinListing(); }

std::vector<checkutils::DriveEntry> DriveWatcher::ListNow() { return follower_.ListNow(); }

void DriveWatcher::SetActive(bool active) {
  if (mount_watch_) mount_watch_->setEnabled(active);
  if (disk_watch_) disk_watch_->setEnabled(active);
  try {
    follower_.SetActive(active);  // takes in what the service told while nobody listened
  } catch (const std::exception& e) {
    emit failed(QString::fromUtf8(e.what()));
  }
  if (disk_watch_ && follower_.disk_service_descriptor() < 0) disk_watch_->setEnabled(false);  // the bus went away
  if (poll_) {
    if (active) {
      poll_->start();
    } else {
      poll_->stop();
    }
  }
}

void DriveWatcher::Refresh() {
  try {
    follower_.Refresh();
  } catch (const std::exception& e) {
    emit failed(QString::fromUtf8(e.what()));  // no thread for the listing
  }
}

void DriveWatcher::Woke(int descriptor) {
  checkutils::DriveFollower::News news;
  try {
    news = follower_.Take(descriptor);
  } catch (const std::exception& e) {
    emit failed(QString::fromUtf8(e.what()));
    return;
  }
  if (disk_watch_ && follower_.disk_service_descriptor() < 0) disk_watch_->setEnabled(false);  // the bus went away
  if (!news.failure.empty()) {
    emit failed(QString::fromStdString(news.failure));
  } else if (news.changed) {
    // Mounts that are no drives of ours, and the poll, mostly change nothing: the window's list,
    // an open drop-down and the choice then stay as they are.
    emit changed(news.drives);
  }
}

}  // namespace wizard
