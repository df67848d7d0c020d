// The removable-drive list while the device page shows: the drive follower (device/), whose
// descriptors are watched by socket notifiers and whose poll is a timer; the window hears of a
// listing only when it differs from the last one. Listings run off the window's thread: a drive
// can take seconds to answer.
#ifndef ULVENOR_WIZARD_DRIVEWATCHER_H_
#define ULVENOR_WIZARD_DRIVEWATCHER_H_

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "device/drive_follower.h"

class QSocketNotifier;
class QTimer;

namespace platform {
class DiskService;
}  // namespace platform

namespace wizard {

class DriveWatcher : public QObject {
  Q_OBJECT

 public:
  using Lister = std::function<std::vector<checkutils::DriveEntry>()>;

  // `mount_table` is watched for the kernel's wake-up (a table that cannot be opened is not
  // watched); `poll_ms` is the interval of the poll, 0 for none. Idle until SetActive(true).
  DriveWatcher(Lister list_drives, const std::filesystem::path& mount_table, int poll_ms, QObject* parent = nullptr);
  ~DriveWatcher() override;

  // Lists the drives on the calling thread, which must not be the window's (a step's worker): a
  // listing still in flight is waited for first, so that two never run at once. What the lister
  // throws reaches the caller.
  std::vector<checkutils::DriveEntry> ListNow();
  // On the window's thread: `drives` is the listing the window shows now.
  void Adopt(const std::vector<checkutils::DriveEntry>& drives) { follower_.Adopt(drives); }

  // Waits for a listing still in flight (its answer is then delivered, or dropped with the watcher).
  void JoinListing();
  // A listing runs, or its answer is still on its way (window's thread).
  bool ListingInFlight() const { return follower_.ListingInFlight(); }

  // One more source of change: the desktop's disk service, whose notices of disks plugged,
  // unplugged, mounted and unmounted wake a listing. Nothing when it does not run.
  void WatchDiskService(std::shared_ptr<platform::DiskService> service);

  // While active every source of change is watched; while not, none is, and Refresh does nothing.
  void SetActive(bool active);
  bool active() const { return follower_.active(); }

 public slots:
  // A source of change woke: lists again on a thread of the follower's own and says `changed` when
  // the listing differs from the last one. One listing runs at a time: a change meanwhile asks for
  // exactly one more, started when the running one has ended. An error of the lister is said by
  // `failed`, never thrown into the event loop.
  void Refresh();

 signals:
  void changed(const std::vector<checkutils::DriveEntry>& drives);
  void failed(const QString& message);

 private:
  // A descriptor of the follower woke: what it tells goes out as `changed` or `failed`.
  void Woke(int descriptor);
  QSocketNotifier* Notifier(int descriptor, bool priority, const char* name);

  checkutils::DriveFollower follower_;
  QSocketNotifier* mount_watch_ = nullptr;
  QSocketNotifier* disk_watch_ = nullptr;
  QSocketNotifier* answer_watch_ = nullptr;
  QTimer* poll_ = nullptr;
};

}  // namespace wizard

#endif  // ULVENOR_WIZARD_DRIVEWATCHER_H_
