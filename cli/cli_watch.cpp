#include "cli/cli_watch.h"

#include <chrono>
#include <exception>
#include <set>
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

// A volume as long as it stays mounted where it is: unmounted, unplugged or mounted elsewhere, it
// is a new one the next time.
std::string VolumeKey(const checkutils::DriveEntry& entry) { return entry.volume.device + '\n' + entry.root.native(); }

class Watch {
 public:
  Watch(const CliOptions& options, const WatchServices& services, const WatchSink& sink)
      : options_(options),
        services_(services),
        sink_(sink),
        follower_(services.list_drives, services.mount_table, services.poll) {}

  void Run() {
    follower_.WatchDiskService(services_.disk_service);
    follower_.SetActive(true);
    follower_.Refresh();  // the volumes mounted at the start are checked too
    using Clock = std::chrono::steady_clock;
    const auto poll = follower_.poll_interval();
    auto next_poll = Clock::now() + poll;
    while (!Stopped()) {
      std::vector<platform::Waitable> watches = follower_.Watches();
      const size_t drive_watches = watches.size();
      for (const WatchServices::Listener& listener : services_.listeners)
        watches.push_back({listener.descriptor(), false});
      watches.push_back({services_.stop_descriptor, false});
      int timeout_ms = -1;
      if (poll.count() > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_poll - Clock::now()).count();
        timeout_ms = left > 0 ? static_cast<int>(left) : 0;
      } else if (services_.stop_descriptor < 0) {
        timeout_ms = 200;  // nothing else would wake it for the stop
      }
      const std::vector<size_t> ready = platform::WaitForAny(watches, timeout_ms);
      if (Stopped()) break;
      if (poll.count() > 0 && Clock::now() >= next_poll) {
        next_poll = Clock::now() + poll;
        follower_.Refresh();
      }
      for (size_t index : ready) {
        if (index + 1 == watches.size()) continue;  // the stop's
        if (index >= drive_watches) {
          services_.listeners[index - drive_watches].take();
          continue;
        }
        Hear(follower_.Take(watches[index].descriptor));
        if (Stopped()) break;
      }
    }
  }

 private:
  bool Stopped() const { return services_.check.stop != nullptr && services_.check.stop->Stopped(); }

  void Hear(const checkutils::DriveFollower::News& news) {
    if (!news.failure.empty()) sink_.note("the drives could not be listed: " + news.failure);
    if (!news.changed) return;
    std::set<std::string> mounted;
    for (const checkutils::DriveEntry& entry : news.drives) {
      if (!entry.volume.mounted || entry.root.empty()) continue;  // mounting is the desktop's business
      const std::string key = VolumeKey(entry);
      mounted.insert(key);
      if (checked_.count(key) != 0 || Stopped()) continue;
      checked_.insert(key);
      Check(entry);
    }
    // Those gone are forgotten: plugged in again, they are checked again.
    checked_ = std::move(mounted);
  }

  void Check(const checkutils::DriveEntry& entry) {
    if (!services_.has_candidates || !services_.has_candidates(entry.root)) return;
    if (Stopped()) return;
    CliOptions one;
    one.roots = {entry.root.string()};
    one.url = options_.url;
    CliOutcome outcome = RunCheck(one, services_.check);
    if (outcome.stopped || Stopped()) return;
    if (outcome.status == CliStatus::kCatalogueError && services_.catalogue_rejected) services_.catalogue_rejected();
    const std::string volume = sink_.path_utf8(entry.root.string());
    PathsToUtf8(&outcome, sink_.path_utf8);
    for (const std::string& note : outcome.notes) sink_.note(volume + ": " + note);
    sink_.out(WatchLine(volume, entry.volume.label, outcome, options_.json));
    if (outcome.status == CliStatus::kUpdate && services_.notify) services_.notify(outcome.matches);
  }

  const CliOptions& options_;
  const WatchServices& services_;
  const WatchSink& sink_;
  checkutils::DriveFollower follower_;
  std::set<std::string> checked_;  // the volumes mounted at the last listing, each checked once
};

}  // namespace

void RunWatch(const CliOptions& options, const WatchServices& services, const WatchSink& sink) {
  Watch(options, services, sink).Run();
}

}  // namespace cli
