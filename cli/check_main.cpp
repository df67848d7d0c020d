// The headless check's entry: the wizard's check without a window, for service centres, scripts and
// machines without a display. It shares every rule with the wizard and writes the same run log.
//
// The run log is complete (closing line included) before anything of the result is written: a
// reader that goes away or a stream that blocks can then cost the output, never the log.
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "catalogue/download.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_run.h"
#include "cli/cli_text.h"
#include "cli/watch_setup.h"
#include "core/ending.h"
#include "core/runlog.h"
#include "platform/net/proxy.h"
#include "platform/process/stdio.h"
#include "platform/process/stop_requests.h"
#include "platform/process/wakeup.h"
#include "platform/text/codeset.h"

namespace {

// Writes to the standard streams, text in the terminal's codeset as the log is (JSON stays UTF-8);
// the first failure ends the program with kCliExitWriteError and says why on standard error (which
// may itself be the stream that failed: then nothing can).
class Output {
 public:
  void SetCodeset(std::string codeset) { codeset_ = std::move(codeset); }
  void Out(const std::string& utf8) { Write(platform::StdStream::kOut, Shown(utf8)); }
  void OutUtf8(const std::string& utf8) { Write(platform::StdStream::kOut, utf8); }
  void Err(const std::string& utf8) { Write(platform::StdStream::kErr, Shown(utf8)); }
  // Standard error is the journal's stream (the watcher's unit): each line then starts with its
  // priority, and the journal names the program itself.
  void SetJournal(bool journal) { journal_ = journal; }
  bool journal() const { return journal_; }
  // Text on standard error, a line of its own: "ulvenor-check: " + text, or in the journal its
  // priority ("<3>" an error, "<4>" a warning, "<5>" a notice, "<6>" information) + text.
  void Note(const std::string& text, cli::NotePriority priority = cli::NotePriority::kError) {
    std::string line = journal_ ? std::string{'<', static_cast<char>('0' + static_cast<int>(priority)), '>'}
                                : std::string("ulvenor-check: ");
    line += cli::PrintableLine(text);
    line += '\n';
    Err(line);
  }
  // A path or argument as the system gave it (the codeset's bytes), as UTF-8.
  std::string Path(const std::string& native) const { return cli::PathUtf8(native, codeset_); }
  int ExitCode(int rc) const { return failed_ ? cli::kCliExitWriteError : rc; }
  bool failed() const { return failed_; }

 private:
  std::string Shown(const std::string& utf8) const { return cli::InCodeset(utf8, codeset_); }
  void Write(platform::StdStream stream, const std::string& bytes) {
    if (failed_) return;
    std::string error;
    if (platform::WriteStdStream(stream, bytes, &error)) return;
    failed_ = true;
    platform::WriteStdStream(
        platform::StdStream::kErr,
        Shown((journal_ ? "<3>" : "ulvenor-check: ") + std::string("write error: ") + error + "\n"), nullptr);
  }
  std::string codeset_ = "UTF-8";
  bool failed_ = false;
  bool journal_ = false;
};

// What the check leaves to write once its log is closed.
struct Result {
  std::vector<std::string> notes;
  std::string out, err;
  bool json = false;  // `out` is JSON, UTF-8 whatever the terminal
  int rc = cli::kCliExitInternal;
};

// What a stop's thread may reach at any time until the process ends: made once, never freed.
struct Shared {
  updatelist::DownloadStop stop;
  core::RunLog log;
  std::atomic<int> stop_code{0};
  std::atomic<bool> log_closed{false};
  std::atomic<bool> stop_noted{false};  // the stop's reason is on standard error
  std::atomic<bool> ending_now{false};  // a second request is saying the last words, then ends the process
  std::string codeset = "UTF-8";
  bool journal = false;        // standard error is the journal's stream
  platform::Wakeup stop_wake;  // readable once stopped: the watcher's loop wakes for it
};

void CloseLog(Shared& shared, std::chrono::milliseconds limit);

Result RunLogged(const cli::CliOptions& options, Shared& shared, const Output& output) {
  Result result;
  core::RunLog& log = shared.log;
  try {
    log.OpenLog(core::RunLogOptions::FromSystem());
    log.WriteLog(core::StartLine());
    cli::CliServices services = cli::CliServices::Defaults();
    services.write_log = [&log](const std::string& line) { log.WriteLog(line); };
    services.stop = &shared.stop;
    cli::CliOutcome outcome = cli::RunCheck(options, services);
    cli::PathsToUtf8(&outcome, [&output](const std::string& native) { return output.Path(native); });
    result.notes = outcome.notes;
    if (outcome.stopped) {
      // No result: nothing on standard output.
    } else if (options.json) {
      result.out = cli::ComposeJson(outcome, options.all);
      result.json = true;
    } else {
      (cli::CliTextIsError(outcome.status) ? result.err : result.out) = cli::ComposeText(outcome);
    }
    result.rc = cli::CliExitCode(outcome.status);
  } catch (const std::bad_alloc&) {
    result.notes.push_back("out of memory");
  } catch (const std::exception& e) {
    result.notes.push_back(e.what());
  }
  // A stop that came between the check's steps has its reason in the log too.
  CloseLog(shared, std::chrono::hours(24));  // the check's own close waits for the log
  return result;
}

// The log's last lines (a stop's reason not yet logged, the closing line) and its close, written
// once by whichever thread ends the run: the check, the stop's grace or a second stop request.
void CloseLog(Shared& shared, std::chrono::milliseconds limit) {
  shared.log.CloseWithLines(
      [&shared] {
        std::vector<std::string> lines;
        std::string reason;
        if (shared.stop.ClaimReasonLine(&reason)) lines.push_back(reason);
        lines.emplace_back(core::kClosingLine);
        return lines;
      },
      limit);
}

// The stop's note on standard error, once, for a process that ends now: given up on when standard
// error does not take it at once (a reader that never reads).
void NoteStopWithin(Shared& shared, const std::string& reason) {
  if (shared.stop_noted.exchange(true)) return;
  platform::WriteStdStreamWithin(
      platform::StdStream::kErr,
      cli::InCodeset((shared.journal ? "<6>" : "ulvenor-check: ") + reason + "\n", shared.codeset), 200);
}

// The watcher, until stopped, its lines on the program's streams.
int Watch(const cli::CliOptions& options, Shared& shared, Output& output) {
  cli::WatchProgram program;
  program.out = [&output](const std::string& utf8) { output.Out(utf8); };
  program.out_utf8 = [&output](const std::string& utf8) { output.OutUtf8(utf8); };
  program.note = [&output](const std::string& text, cli::NotePriority priority) { output.Note(text, priority); };
  program.path_utf8 = [&output](const std::string& native) { return output.Path(native); };
  program.output_failed = [&output] { return output.failed(); };
  program.stop = &shared.stop;
  program.stop_wake = &shared.stop_wake;
  if (const std::optional<int> rc = cli::RunWatcher(options, program)) return output.ExitCode(*rc);
  shared.log_closed = true;  // there is none: a second request ends the process at once
  if (!shared.stop_noted.exchange(true)) output.Note(shared.stop.Reason(), cli::NotePriority::kInfo);
  return output.ExitCode(shared.stop_code != 0 ? shared.stop_code.load() : cli::kCliExitInternal);
}

int Main(const std::vector<std::string>& args, Output& output) {
  cli::CliOptions options;
  std::string error;
  if (!cli::ParseCliOptions(args, updatelist::UpdateListUrl(), &options, &error)) {
    output.Note(output.Path(error));
    output.Err(cli::CliUsageHint());
    return output.ExitCode(cli::kCliExitUsage);
  }
  if (options.help) {
    output.Out(cli::CliUsage(updatelist::UpdateListUrl()));
    return output.ExitCode(0);
  }
  if (options.version) {
    output.Out("ulvenor-check " ULVENOR_VERSION "\n");
    return output.ExitCode(0);
  }
  // Ctrl+C, SIGTERM or SIGHUP stops the check at once and ends it cleanly, with the stop's reason and
  // the log's closing line and 128 + the signal's number. When something the check waits on does not
  // let it end within the grace (a drive, the bus, the network), the last words are said from the
  // stop's own thread and the process ends without waiting for it. A second request ends the
  // program at once, keeping the log's complete lines; so does the first once the log is closed
  // (the output may be blocked on a reader that never reads). The watcher comes before any other
  // thread.
  Shared& shared = *new Shared;  // never freed: a stop's thread may use it until the process ends
  shared.codeset = platform::LocaleCodeset();
  shared.journal = output.journal();
  std::unique_ptr<platform::StopRequests> stop_requests;
  try {
    stop_requests = std::make_unique<platform::StopRequests>([&shared](int exit_code, const std::string& name) {
      const std::string reason = "Stopped by " + name + ".";
      if (shared.log_closed) {
        NoteStopWithin(shared, reason);
        platform::EndProcessNow(exit_code);
      }
      shared.stop_code = exit_code;
      shared.stop.Stop(reason);
      shared.stop_wake.Signal();
      core::EndUnlessEndedWithin(core::kStopGrace, exit_code, [&shared, reason] {
        CloseLog(shared, std::chrono::milliseconds(200));
        NoteStopWithin(shared, reason);
      });
    });
    // The first request's reason is known: a second one within the grace says the same last words
    // (when nobody has yet), only sooner.
    stop_requests->SetLastWords([&shared] {
      shared.ending_now = true;
      CloseLog(shared, std::chrono::milliseconds(100));
      shared.log.WriteOutWithin(std::chrono::milliseconds(100));
      if (shared.stop.Stopped()) NoteStopWithin(shared, shared.stop.Reason());
    });
  } catch (const std::system_error& e) {
    output.Note(std::string("cannot watch for stop requests: ") + e.what());
    return output.ExitCode(cli::kCliExitInternal);
  }

  if (options.watch) return Watch(options, shared, output);
  const Result result = RunLogged(options, shared, output);
  shared.log_closed = true;
  for (const std::string& note : result.notes) output.Note(note);
  if (shared.stop.Stopped()) {
    if (!shared.stop_noted.exchange(true)) output.Note(shared.stop.Reason());
    // A second request that came meanwhile ends the process with its own code once its last words
    // are out: ending here first would answer with the first request's.
    while (shared.ending_now) std::this_thread::sleep_for(std::chrono::seconds(1));
    return output.ExitCode(shared.stop_code);
  }
  result.json ? output.OutUtf8(result.out) : output.Out(result.out);
  output.Err(result.err);
  return output.ExitCode(result.rc);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::setlocale(LC_ALL, "");
  platform::IgnoreBrokenPipe();  // a reader that goes away is a write error, answered as such
  Output output;
  try {
    platform::CaptureLocale();  // the run log's codeset, as the wizard takes it
    output.SetCodeset(platform::LocaleCodeset());
    output.SetJournal(platform::StdErrIsJournal());
    const int rc = Main(std::vector<std::string>(argv + 1, argv + argc), output);
    // The desktop's proxy machinery may still work on a lookup given up on: its libraries' exit
    // clean-up must not run beside it. Everything is written and closed by now.
    if (platform::DesktopProxyLookupRunning()) platform::EndProcessNow(rc);
    return rc;
  } catch (const std::bad_alloc&) {
    output.Note("out of memory");
  } catch (const std::exception& e) {
    output.Note(e.what());
  }
  return output.ExitCode(cli::kCliExitInternal);
}
