#include "cli/watch_setup.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "cli/cli_output.h"
#include "cli/cli_watch.h"
#include "cli/watch_notices.h"
#include "platform/files/user_state.h"
#include "platform/process/run_program.h"

namespace cli {

namespace {

constexpr char kWatchUnit[] = "ulvenor-watch.service";

// The watcher's folder, held by this process alone: the exit code when it cannot be.
std::optional<int> TakeFolder(const WatchProgram& program, platform::InstanceLock* lock,
                              std::filesystem::path* folder) {
  std::string error;
  if (!platform::UserStateFolder("ulvenor-watch", folder, &error)) {
    program.note(program.path_utf8(error), NotePriority::kError);
    return kCliExitInternal;
  }
  switch (lock->Take(*folder / "lock", &error)) {
    case platform::InstanceLock::Outcome::kHeld:
      break;
    case platform::InstanceLock::Outcome::kBusy:
      program.note("another watcher of this user runs already", NotePriority::kNotice);
      return kCliExitBusy;
    case platform::InstanceLock::Outcome::kFailed:
      program.note(program.path_utf8(error), NotePriority::kError);
      return kCliExitInternal;
  }
  return std::nullopt;
}

// A line of `priority` on standard error, from any thread. `mu` keeps lines whole.
std::function<void(const std::string&)> Say(const WatchProgram& program, std::shared_ptr<std::mutex> mu,
                                            NotePriority priority) {
  return [&program, mu, priority](const std::string& note) {
    std::lock_guard<std::mutex> lock(*mu);
    program.note(note, priority);
    if (!program.output_failed()) return;
    program.stop->Stop("write error");
    program.stop_wake->Signal();
  };
}

WatchSink MakeSink(const CliOptions& options, const WatchProgram& program, std::shared_ptr<std::mutex> mu) {
  // A watcher whose output goes nowhere ends as the single check does: with 74.
  auto ended_output = [&program] {
    if (!program.output_failed()) return;
    program.stop->Stop("write error");
    program.stop_wake->Signal();
  };
  WatchSink sink;
  sink.out = [&program, &options, ended_output, mu](const std::string& line) {
    std::lock_guard<std::mutex> lock(*mu);
    options.json ? program.out_utf8(line) : program.out(line);
    ended_output();
  };
  sink.note = Say(program, mu, NotePriority::kError);
  sink.path_utf8 = program.path_utf8;
  return sink;
}

// The user chose "Больше не сообщать": the watcher's unit is masked for this user, so that no later
// session starts it, and this watcher ends.
void TurnOff(const WatchProgram& program, const std::shared_ptr<std::mutex>& mu, std::atomic<bool>* turned_off) {
  std::string error;
  if (platform::RunProgramWithin({"systemctl", "--user", "mask", kWatchUnit}, std::chrono::seconds(10), &error)) {
    Say(program, mu, NotePriority::kNotice)(std::string("turned off for this user (systemctl --user unmask ") +
                                            kWatchUnit + " turns it on again)");
  } else {
    Say(program, mu,
        NotePriority::kError)("turned off until the next login; it could not be turned off for good: " + error);
  }
  *turned_off = true;
  program.stop->Stop("turned off");
  program.stop_wake->Signal();
}

// Runs the watcher; true when the user turned it off.
bool Watch(const CliOptions& options, const WatchProgram& program, const std::filesystem::path& folder) {
  WatchServices services = WatchServices::Defaults(program.stop, folder, folder / "catalogue.xml");
  services.stop_descriptor = program.stop_wake->descriptor();
  // The watch's thread and the notices' write lines: one at a time.
  auto mu = std::make_shared<std::mutex>();
  const WatchSink sink = MakeSink(options, program, mu);
  updatelist::DownloadStop* stop = program.stop;
  std::atomic<bool> turned_off = false;
  // Updates are told on the desktop too; its notices' actions open the report's links.
  WatchNoticeParties parties;
  parties.note = Say(program, mu, NotePriority::kWarning);
  parties.turn_off = [&program, mu, &turned_off] { TurnOff(program, mu, &turned_off); };
  parties.stop_descriptor = program.stop_wake->descriptor();
  parties.stopped = [stop] { return stop->Stopped(); };
  WatchNotices notices(std::move(parties));
  services.notify = [&notices](const std::string& volume, const std::vector<CliMatch>& matches) {
    notices.Post(volume, matches);
  };
  RunWatch(options, services, sink);
  return turned_off;
}

}  // namespace

std::optional<int> RunWatcher(const CliOptions& options, const WatchProgram& program) {
  std::filesystem::path folder;
  platform::InstanceLock lock;
  if (std::optional<int> failed = TakeFolder(program, &lock, &folder)) return failed;
  try {
    if (Watch(options, program, folder)) return 0;
  } catch (const std::bad_alloc&) {
    program.note("out of memory", NotePriority::kError);
    if (!program.stop->Stopped()) return kCliExitInternal;
  } catch (const std::exception& e) {
    program.note(e.what(), NotePriority::kError);
    if (!program.stop->Stopped()) return kCliExitInternal;
  }
  return std::nullopt;
}

}  // namespace cli
