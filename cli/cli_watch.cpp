#include "cli/cli_watch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "catalogue/validators.h"
#include "cli/cli_text.h"
#include "core/check.h"
#include "core/check_sequence.h"
#include "core/links.h"
#include "device/drive_follower.h"
#include "device/locator.h"
#include "platform/drives/disk_service.h"
#include "platform/drives/drives.h"
#include "platform/files/files.h"
#include "platform/process/wakeup.h"

namespace cli {

WatchServices WatchServices::Defaults(updatelist::DownloadStop* stop, const std::filesystem::path& folder,
                                      const std::filesystem::path& catalogue_path) {
  WatchServices s;
  s.check = CliServices::Defaults();
  s.check.stop = stop;
  s.check.temp_dir = [folder] { return folder.string(); };
  s.check.catalogue_path = catalogue_path;
  // The catalogue is asked for again at each plug, but sent only when it changed.
  const std::filesystem::path validators = catalogue_path.string() + ".validators";
  s.check.download = core::ConditionalDownloader(validators, s.check.download_timeouts, stop);
  s.catalogue_rejected = [validators] {
    std::string error;
    updatelist::WriteValidators(validators, {}, &error);
  };
  auto stopped = [stop] { return stop != nullptr && stop->Stopped(); };
  auto service = std::make_shared<platform::DiskService>();
  s.disk_service = service;
  // One door each for the probes and the looks, kept for the watcher's life: a drive that stops
  // answering costs its helper process, never a thread of the watcher.
  platform::DriveSources sources;
  platform::AbandonableOptions probes;
  probes.deadline = sources.probe_deadline;
  probes.stopped = stopped;
  std::shared_ptr<platform::FileSource> probe_door = platform::FileSource::Abandonable(std::move(probes));
  s.list_drives = [service, probe_door, sources]() mutable {
    sources.probe_files = probe_door.get();
    return checkutils::ListDriveEntries(service.get(), sources);
  };
  platform::AbandonableOptions looks;
  looks.stopped = stopped;
  std::shared_ptr<platform::FileSource> look_door = platform::FileSource::Abandonable(std::move(looks));
  // Mounts and the disk service wake the watcher themselves; only gvfs's MTP storages have no event.
  s.poll_wanted = [] { return platform::HasGvfsMount(); };
  s.has_candidates = [look_door](const std::filesystem::path& root) {
    return checkutils::HasCandidateMapFile(root, checkutils::MapFileSettings{}, *look_door);
  };
  return s;
}

std::string WatchLine(const std::string& volume, const std::string& label, const CliOutcome& outcome, bool json) {
  if (json) {
    std::string line = "{\"volume\":";
    line += JsonQuote(volume);
    line += ",\"label\":";
    line += JsonQuote(label);
    line += ",";
    line += ComposeJson(outcome, false).substr(1);
    return line;
  }
  std::string line = volume + ": " + CliStatusName(outcome.status) + ": ";
  if (outcome.status == CliStatus::kUpdate && !outcome.matches.empty()) {
    const updatelist::TUpdateRec& p = outcome.matches.front().product;
    line += p.Region + "; " + p.Version + "; " + core::OfferedLink(p.Url) + "; " + core::OfferedLink(p.InfoUrl);
  } else {
    line += outcome.message;
  }
  return PrintableLine(line) + "\n";
}

namespace {

// A volume as long as it stays mounted where it is, by the same plug: unmounted, unplugged or
// mounted elsewhere, it is a new one the next time.
std::string VolumeKey(const checkutils::DriveEntry& entry) {
  return entry.volume.device + '\n' + entry.root.native() + '\n' + std::to_string(entry.volume.plug);
}

// What names a volume's notice: the same navigator plugged again replaces its earlier notice.
std::string NoticeKey(const checkutils::DriveEntry& entry) { return entry.volume.device + '\n' + entry.root.native(); }

class Watch {
 public:
  Watch(const CliOptions& options, const WatchServices& services, const WatchSink& sink)
      : options_(options),
        services_(services),
        sink_(sink),
        follower_(services.list_drives, services.mount_table, services.poll),
        checker_([this] { CheckAll(); }) {}

  ~Watch() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    job_ready_.notify_one();
    // A check ends soon once stopped: its download and its drive's helper give up at once.
    checker_.join();
  }

  void Run() {
    follower_.WatchDiskService(services_.disk_service);
    follower_.SetActive(true);
    follower_.Refresh();  // the volumes mounted at the start are checked too
    using Clock = std::chrono::steady_clock;
    const auto poll = follower_.poll_interval();
    auto next_poll = Clock::now() + poll;
    bool polling = PollWanted();
    while (!Stopped()) {
      std::vector<platform::Waitable> watches = follower_.Watches();
      const size_t drive_watches = watches.size();
      for (const WatchServices::Listener& listener : services_.listeners)
        watches.push_back({listener.descriptor(), false});
      const size_t checked_watch = watches.size();
      watches.push_back({checked_.descriptor(), false});
      watches.push_back({services_.stop_descriptor, false});
      int timeout_ms = -1;
      if (polling) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_poll - Clock::now()).count();
        timeout_ms = left > 0 ? static_cast<int>(left) : 0;
      } else if (services_.stop_descriptor < 0) {
        timeout_ms = 200;  // nothing else would wake it for the stop
      }
      const std::vector<size_t> ready = platform::WaitForAny(watches, timeout_ms);
      if (Stopped()) break;
      if (polling && Clock::now() >= next_poll) {
        next_poll = Clock::now() + poll;
        follower_.Refresh();
      }
      for (size_t index : ready) {
        if (index > checked_watch) continue;  // the stop's
        if (index == checked_watch) {
          TakeChecked();
        } else if (index >= drive_watches) {
          services_.listeners[index - drive_watches].take();
        } else {
          const int descriptor = watches[index].descriptor;
          if (descriptor == follower_.mount_table_descriptor() && !polling && PollWanted()) {
            polling = true;
            next_poll = Clock::now() + poll;
          } else if (descriptor == follower_.mount_table_descriptor()) {
            polling = PollWanted();
          }
          Hear(follower_.Take(descriptor));
        }
        if (Stopped()) break;
      }
    }
  }

 private:
  // One volume to check, and what its check found.
  struct Job {
    std::string key;
    checkutils::DriveEntry entry;
  };
  struct Checked {
    std::string key;
    checkutils::DriveEntry entry;
    bool looked = false;  // it holds a candidate map file and was checked to the end
    CliOutcome outcome;
  };

  bool Stopped() const { return services_.check.stop != nullptr && services_.check.stop->Stopped(); }

  bool PollWanted() const {
    if (follower_.poll_interval().count() == 0) return false;
    return !services_.poll_wanted || follower_.mount_table_descriptor() < 0 || services_.poll_wanted();
  }

  // A listing that differs from the last one: the volumes mounted since are queued, those gone are
  // forgotten (and leave the queue).
  void Hear(const checkutils::DriveFollower::News& news) {
    if (!news.failure.empty()) sink_.note("the drives could not be listed: " + news.failure);
    if (!news.changed) return;
    std::map<std::string, checkutils::DriveEntry> mounted;
    for (const checkutils::DriveEntry& entry : news.drives) {
      if (!entry.volume.mounted || entry.root.empty()) continue;  // mounting is the desktop's business
      mounted.emplace(VolumeKey(entry), entry);
    }
    std::erase_if(queue_, [&mounted](const Job& job) { return mounted.count(job.key) == 0; });
    // In the order of the listing (by root): two plugged at once are checked in a known order.
    for (const checkutils::DriveEntry& entry : news.drives) {
      const std::string key = VolumeKey(entry);
      if (mounted.count(key) == 0 || present_.count(key) != 0) continue;
      // Came back while its check runs: what the check reads may be the medium that went.
      if (running_ && *running_ == key) {
        again_.insert(key);
      } else if (std::none_of(queue_.begin(), queue_.end(), [&key](const Job& job) { return job.key == key; })) {
        queue_.push_back({key, entry});
      }
    }
    present_ = std::move(mounted);
    StartNext();
  }

  // Hands the next queued volume to the checks' thread when it is idle.
  void StartNext() {
    if (running_ || queue_.empty() || Stopped()) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    running_ = job.key;
    {
      std::lock_guard<std::mutex> lock(mu_);
      job_ = std::move(job);
    }
    job_ready_.notify_one();
  }

  // The checks' thread: one check at a time, as the watch's thread hands them.
  void CheckAll() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        job_ready_.wait(lock, [this] { return quit_ || job_.has_value(); });
        if (quit_) return;
        job = std::move(*job_);
        job_.reset();
      }
      Checked checked = Check(std::move(job));
      {
        std::lock_guard<std::mutex> lock(mu_);
        checked_answer_ = std::move(checked);
      }
      checked_.Signal();
    }
  }

  Checked Check(Job job) {
    Checked checked{std::move(job.key), std::move(job.entry), false, {}};
    const checkutils::DriveEntry& entry = checked.entry;
    if (!services_.has_candidates || !services_.has_candidates(entry.root) || Stopped()) return checked;
    CliOptions one;
    one.roots = {entry.root.string()};
    one.url = options_.url;
    checked.outcome = RunCheck(one, services_.check);
    if (checked.outcome.stopped || Stopped()) return checked;
    // Before the next check downloads: a malformed catalogue must not be kept by its validators.
    if (checked.outcome.status == CliStatus::kCatalogueError && services_.catalogue_rejected) {
      services_.catalogue_rejected();
    }
    checked.looked = true;
    return checked;
  }

  // A check has ended: its line, its notice, and the next one.
  void TakeChecked() {
    if (!checked_.Take()) return;
    std::optional<Checked> answer;
    {
      std::lock_guard<std::mutex> lock(mu_);
      answer.swap(checked_answer_);
    }
    if (!answer) return;
    running_.reset();
    if (again_.erase(answer->key) != 0 && present_.count(answer->key) != 0) {
      queue_.push_back({answer->key, answer->entry});
    }
    if (answer->looked && !Stopped()) Say(*answer);
    StartNext();
  }

  void Say(Checked& checked) {
    CliOutcome& outcome = checked.outcome;
    const std::string volume = sink_.path_utf8(checked.entry.root.string());
    PathsToUtf8(&outcome, sink_.path_utf8);
    for (const std::string& note : outcome.notes) sink_.note(volume + ": " + note);
    sink_.out(WatchLine(volume, checked.entry.volume.label, outcome, options_.json));
    if (outcome.status == CliStatus::kUpdate && services_.notify) {
      services_.notify(NoticeKey(checked.entry), outcome.matches);
    }
  }

  const CliOptions& options_;
  const WatchServices& services_;
  const WatchSink& sink_;
  checkutils::DriveFollower follower_;
  // The watch's thread alone:
  std::map<std::string, checkutils::DriveEntry> present_;  // the volumes mounted at the last listing
  std::deque<Job> queue_;                                  // mounted, waiting for their check
  std::optional<std::string> running_;                     // the volume being checked
  std::set<std::string> again_;                            // went and came back during their check
  // Between the two threads:
  std::mutex mu_;
  std::condition_variable job_ready_;
  bool quit_ = false;
  std::optional<Job> job_;
  std::optional<Checked> checked_answer_;
  platform::Wakeup checked_;  // readable once checked_answer_ is there
  std::thread checker_;       // last: it starts once everything above is made
};

}  // namespace

void RunWatch(const CliOptions& options, const WatchServices& services, const WatchSink& sink) {
  Watch(options, services, sink).Run();
}

}  // namespace cli
