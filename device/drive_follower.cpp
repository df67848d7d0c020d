/*
 * Runs the drive listings for the follower on one long-lived thread and turns each result into
 * News. Refresh sets requested_ and listing_busy_ under listing_mu_ and wakes ListOnRequest. That
 * thread runs the lister, leaves the result under answer_mu_ and signals answer_. When that
 * descriptor wakes, Take passes it to TakeAnswer, which compares the result with last_. The
 * listing thread never touches in_flight_ and again_; only Refresh and TakeAnswer do.
 */
#include "device/drive_follower.h"

#include <exception>
#include <utility>

#include "platform/drives/disk_service.h"
#include "platform/files/files.h"

namespace checkutils {

// Drives are compared position by position, so the same drives in another order count as a change.
bool SameListing(const std::vector<DriveEntry>& a, const std::vector<DriveEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].text != b[i].text || a[i].root != b[i].root || a[i].volume.device != b[i].volume.device ||
        a[i].volume.mounted != b[i].volume.mounted || a[i].volume.plug != b[i].volume.plug) {
      return false;
    }
  }
  return true;
}

// A negative interval is clamped to 0, which means no poll.
DriveFollower::DriveFollower(Lister list_drives, const std::filesystem::path& mount_table,
                             std::chrono::milliseconds poll)
    : list_drives_(std::move(list_drives)),
      poll_(poll.count() > 0 ? poll : std::chrono::milliseconds(0)),
      mount_table_(std::make_unique<platform::MountTableWatch>(mount_table)) {}

// The thread checks quit_ only between listings, so the join waits for a running lister to return.
DriveFollower::~DriveFollower() {
  {
    std::lock_guard<std::mutex> lock(listing_mu_);
    quit_ = true;
  }
  listing_cv_.notify_all();
  if (listing_.joinable()) listing_.join();  // after the listing in flight
}

int DriveFollower::mount_table_descriptor() const { return mount_table_->is_open() ? mount_table_->descriptor() : -1; }

int DriveFollower::disk_service_descriptor() const {
  return disk_service_ != nullptr && disk_service_->running() ? disk_service_->event_fd() : -1;
}

std::vector<platform::Waitable> DriveFollower::Watches() const {
  return {{mount_table_descriptor(), true}, {disk_service_descriptor(), false}, {answer_descriptor(), false}};
}

void DriveFollower::WatchDiskService(std::shared_ptr<platform::DiskService> service) {
  // Only the first running service is kept; later calls change nothing.
  if (service == nullptr || !service->running() || disk_service_ != nullptr) return;
  disk_service_ = std::move(service);
  if (active_) TakeInDiskService();
}

void DriveFollower::TakeInDiskService() {
  if (disk_service_ == nullptr || !disk_service_->running()) return;
  // Reads only what has arrived, never waiting for the service; other bus traffic lists nothing.
  if (disk_service_->ProcessEvents()) Refresh();
}

void DriveFollower::SetActive(bool active) {
  active_ = active;
  // What the service told while nobody listened is taken in now.
  if (active) TakeInDiskService();
}

void DriveFollower::JoinListing() {
  std::unique_lock<std::mutex> lock(listing_mu_);
  // Returns at once when no listing has been asked for.
  listing_cv_.wait(lock, [this] { return !listing_busy_; });
}

void DriveFollower::ListOnRequest() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(listing_mu_);
      listing_cv_.wait(lock, [this] { return quit_ || requested_; });
      if (quit_) return;
      // Each request is cleared before its listing starts, so one Refresh yields one listing.
      requested_ = false;
    }
    std::vector<DriveEntry> drives;
    std::string error;
    bool ok = false;
    // Whatever the lister throws is caught, so the thread survives and the failure travels as
    // answer_ok_ false with a message.
    try {
      if (list_drives_) drives = list_drives_();
      ok = true;
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "the drives could not be listed";
    }
    {
      std::lock_guard<std::mutex> answer_lock(answer_mu_);
      answer_ok_ = ok;
      answer_drives_ = std::move(drives);
      answer_error_ = std::move(error);
    }
    {
      // listing_busy_ is cleared before answer_ is signalled, so the JoinListing in TakeAnswer
      // does not wait on the lister.
      std::lock_guard<std::mutex> lock(listing_mu_);
      listing_busy_ = false;
    }
    listing_cv_.notify_all();
    answer_.Signal();
  }
}

std::vector<DriveEntry> DriveFollower::ListNow() {
  JoinListing();
  return list_drives_ ? list_drives_() : std::vector<DriveEntry>{};
}

void DriveFollower::Refresh() {
  if (!active_) return;
  // Requests are merged: three changes during one listing set again_ once, which asks for just one
  // more listing.
  if (in_flight_) {
    again_ = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(listing_mu_);
    requested_ = true;
    listing_busy_ = true;
    // One thread for the follower's life: an idle poll costs no thread each time.
    if (!listing_.joinable()) listing_ = std::thread([this] { ListOnRequest(); });
  }
  listing_cv_.notify_all();
  in_flight_ = true;
}

DriveFollower::News DriveFollower::Take(int descriptor) {
  if (descriptor < 0) return {};
  if (descriptor == answer_descriptor()) return TakeAnswer();
  if (descriptor == mount_table_descriptor()) {
    Refresh();  // the wake-up was taken by the wait itself: the table is only polled, never read
  } else if (descriptor == disk_service_descriptor()) {
    TakeInDiskService();
  }
  return {};
}

DriveFollower::News DriveFollower::TakeAnswer() {
  News news;
  // A wake-up with nothing to take, or with no listing outstanding, is not news.
  if (!answer_.Take() || !in_flight_) return news;
  JoinListing();  // the thread has handed its answer over
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(answer_mu_);
    ok = answer_ok_;
    news.drives = std::move(answer_drives_);
    news.failure = std::move(answer_error_);
    answer_drives_.clear();
  }
  in_flight_ = false;
  if (active_) {
    // A failed listing yields changed false and no drives but keeps its failure text; an inactive
    // follower drops even that.
    if (!ok) {
      news.drives.clear();
    } else if (!SameListing(news.drives, last_)) {
      // Mounts that are no drives of ours, and the poll, mostly change nothing.
      last_ = news.drives;
      news.changed = true;
    } else {
      news.drives.clear();
    }
  } else {
    news = {};
  }
  // in_flight_ is cleared first, so this Refresh really starts a listing and does not just set
  // again_ again.
  if (std::exchange(again_, false)) Refresh();
  return news;
}

}  // namespace checkutils
