#include "cli/watch_setup.h"

#include <exception>
#include <filesystem>
#include <new>
#include <vector>

#include "cli/cli_output.h"
#include "cli/cli_watch.h"
#include "cli/watch_notices.h"
#include "platform/files/user_state.h"

namespace cli {

namespace {

// The watcher's folder, held by this process alone: the exit code when it cannot be.
std::optional<int> TakeFolder(const WatchProgram& program, platform::InstanceLock* lock,
                              std::filesystem::path* folder) {
  std::string error;
  if (!platform::UserStateFolder("ulvenor-watch", folder, &error)) {
    program.note(program.path_utf8(error));
    return kCliExitInternal;
  }
  switch (lock->Take(*folder / "lock", &error)) {
    case platform::InstanceLock::Outcome::kHeld:
      break;
    case platform::InstanceLock::Outcome::kBusy:
      program.note("another watcher of this user runs already");
      return kCliExitBusy;
    case platform::InstanceLock::Outcome::kFailed:
      program.note(program.path_utf8(error));
      return kCliExitInternal;
  }
  return std::nullopt;
}

WatchSink MakeSink(const CliOptions& options, const WatchProgram& program) {
  // A watcher whose output goes nowhere ends as the single check does: with 74.
  auto ended_output = [&program] {
    if (!program.output_failed()) return;
    program.stop->Stop("write error");
    program.stop_wake->Signal();
  };
  WatchSink sink;
  sink.out = [&program, &options, ended_output](const std::string& line) {
    options.json ? program.out_utf8(line) : program.out(line);
    ended_output();
  };
  sink.note = [&program, ended_output](const std::string& note) {
    program.note(note);
    ended_output();
  };
  sink.path_utf8 = program.path_utf8;
  return sink;
}

void Watch(const CliOptions& options, const WatchProgram& program, const std::filesystem::path& folder) {
  WatchServices services = WatchServices::Defaults(program.stop, folder, folder / "catalogue.xml");
  services.stop_descriptor = program.stop_wake->descriptor();
  const WatchSink sink = MakeSink(options, program);
  // Updates are told on the desktop too; its notices' actions open the report's links.
  updatelist::DownloadStop* stop = program.stop;
  auto stopped = [stop] { return stop->Stopped(); };
  WatchNotices notices(sink.note);
  notices.Start(stopped);
  services.notify = [&notices, stopped](const std::vector<CliMatch>& matches) { notices.Notify(matches, stopped); };
  services.listeners.push_back({[&notices] { return notices.descriptor(); }, [&notices] { notices.Take(); }});
  RunWatch(options, services, sink);
}

}  // namespace

std::optional<int> RunWatcher(const CliOptions& options, const WatchProgram& program) {
  std::filesystem::path folder;
  platform::InstanceLock lock;
  if (std::optional<int> failed = TakeFolder(program, &lock, &folder)) return failed;
  try {
    Watch(options, program, folder);
  } catch (const std::bad_alloc&) {
    program.note("out of memory");
    if (!program.stop->Stopped()) return kCliExitInternal;
  } catch (const std::exception& e) {
    program.note(e.what());
    if (!program.stop->Stopped()) return kCliExitInternal;
  }
  return std::nullopt;
}

}  // namespace cli
