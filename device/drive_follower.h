// Follows the removable drives: the mount table's wake-up, the desktop's disk service's notices,
// and a poll for the MTP storages that gvfs shows without a mount. Every source of change and the
// listing itself live here, free of any toolkit: the caller waits on the descriptors of Watches()
// (and the poll interval) in its own event loop, and hands each one that woke to Take, which
// answers whether the listing changed. The wizard's device page wraps it in socket notifiers; the
// headless watcher polls it. Listings run off the caller's thread: a drive can take seconds to
// answer.
#ifndef ULVENOR_DEVICE_DRIVE_FOLLOWER_H_
#define ULVENOR_DEVICE_DRIVE_FOLLOWER_H_

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/drivelist.h"
#include "platform/process/wakeup.h"

namespace platform {
class DiskService;
class MountTableWatch;
}  // namespace platform

namespace checkutils {

// True when two listings show the same drives, in the same order, mounted alike, each by the same
// plug (a volume that went and came back is a change).
bool SameListing(const std::vector<DriveEntry>& a, const std::vector<DriveEntry>& b);

class DriveFollower {
 public:
  using Lister = std::function<std::vector<DriveEntry>()>;

  // What Take has to tell.
  struct News {
    bool changed = false;  // `drives` is a listing that differs from the last one
    std::vector<DriveEntry> drives = {};
    std::string failure = {};  // the lister's error; empty when none
  };

  // `mount_table` is watched for the kernel's wake-up (a table that cannot be opened is not
  // watched); `poll` is the interval of the poll, 0 for none. Idle until SetActive(true).
  DriveFollower(Lister list_drives, const std::filesystem::path& mount_table, std::chrono::milliseconds poll);
  // Waits for a listing in flight.
  ~DriveFollower();
  DriveFollower(const DriveFollower&) = delete;
  DriveFollower& operator=(const DriveFollower&) = delete;

  // One more source of change: the desktop's disk service. Nothing when it does not run.
  void WatchDiskService(std::shared_ptr<platform::DiskService> service);

  // The descriptors to wait on (each -1 when that source is not followed): the mount table's (its
  // exceptional condition), the disk service's and the listing's answer (readable).
  int mount_table_descriptor() const;
  int disk_service_descriptor() const;
  int answer_descriptor() const { return answer_.descriptor(); }
  std::vector<platform::Waitable> Watches() const;
  // How often to call Refresh when nothing woke; 0: never.
  std::chrono::milliseconds poll_interval() const { return poll_; }

  // While active every source starts listings; while not, Refresh and the sources do nothing.
  // Turning active takes in what the disk service told meanwhile.
  void SetActive(bool active);
  bool active() const { return active_; }

  // Lists again on the follower's own thread (one for its life, started by the first listing). One
  // listing runs at a time: a change meanwhile asks for exactly one more, started when the running
  // one's answer has been taken.
  void Refresh();
  // `descriptor` (one of Watches()) woke: takes in what arrived without waiting. The mount table
  // and a disk service's notice of disks changing start a listing; a listing's answer is news when
  // it differs from the last listing (or failed). Other descriptors and other bus traffic: nothing.
  News Take(int descriptor);

  // Lists the drives on the calling thread: a listing in flight is waited for first, so that two
  // never run at once. What the lister throws reaches the caller.
  std::vector<DriveEntry> ListNow();
  // `drives` is the listing the caller shows now.
  void Adopt(const std::vector<DriveEntry>& drives) { last_ = drives; }
  // Waits for a listing in flight (its answer stays for Take).
  void JoinListing();
  // A listing runs, or its answer has not been taken yet.
  bool ListingInFlight() const { return in_flight_; }

 private:
  News TakeAnswer();
  void TakeInDiskService();
  void ListOnRequest();  // the listing thread

  Lister list_drives_;
  std::chrono::milliseconds poll_;
  std::vector<DriveEntry> last_;
  bool active_ = false;
  bool in_flight_ = false;  // a listing runs, or its answer waits
  bool again_ = false;      // a change came while it ran
  std::mutex listing_mu_;   // guards what follows between the caller's thread, another (a step's worker) and the
                            // listing thread
  std::condition_variable listing_cv_;
  bool requested_ = false;     // a listing is asked for
  bool listing_busy_ = false;  // asked for or running
  bool quit_ = false;
  std::thread listing_;
  std::unique_ptr<platform::MountTableWatch> mount_table_;
  std::shared_ptr<platform::DiskService> disk_service_;
  platform::Wakeup answer_;
  std::mutex answer_mu_;  // guards what the listing thread hands over
  bool answer_ok_ = false;
  std::vector<DriveEntry> answer_drives_;
  std::string answer_error_;
};

}  // namespace checkutils

#endif  // ULVENOR_DEVICE_DRIVE_FOLLOWER_H_
