// The wizard's entry: locale first, then the watch for stop requests, the application, the window,
// the message loop.
#include <QApplication>
#include <QMetaObject>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/download.h"
#include "platform/platform.h"
#include "wizard/mainform.h"
#include "wizard/qttranslation.h"
#include "wizard/startoptions.h"

namespace {

// The window that a stop request or a cut-off exit reaches; null while there is none.
std::mutex g_form_mu;
TMainForm* g_form = nullptr;
int g_stop_code = 0;  // 128 + the signal of the first request
std::string g_stop_reason;

void SetForm(TMainForm* form) {
  std::lock_guard<std::mutex> lock(g_form_mu);
  g_form = form;
}

// SIGTERM, SIGINT, SIGHUP (a log-out, `kill`, a closed terminal): the running step stops at once and
// the message loop ends with 128 + the signal's number; the window's destruction writes the log's
// closing line. Runs on the watcher's thread.
void OnStopRequest(int exit_code, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_form_mu);
  if (g_stop_code != 0) return;
  g_stop_code = exit_code;
  g_stop_reason = "Stopped by " + name + ".";
  if (g_form == nullptr) return;  // the window, when it comes, sees the request
  g_form->StopFromAnyThread(g_stop_reason);
  QMetaObject::invokeMethod(
      qApp, [exit_code] { QCoreApplication::exit(exit_code); }, Qt::QueuedConnection);
}

// The toolkit ends the process with exit() when its display goes away, from inside the event loop,
// possibly in the middle of a step: the step's worker is stopped and waited for, and the log gets its
// closing line, before the other exit handlers (the TLS library's clean-up among them) run.
void OnCutOffExit() {
  std::lock_guard<std::mutex> lock(g_form_mu);
  if (g_form == nullptr) return;
  g_form->EndAtExit("Stopped: the display went away.");
  g_form = nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::setlocale(LC_ALL, "");
  platform::CaptureLocale();  // before the toolkit switches LC_CTYPE to UTF-8
  // Answered before the toolkit starts: it aborts when it finds no display.
  const wizard::StartAnswer start =
      wizard::AnswerStartOptions(std::vector<std::string>(argv + 1, argv + argc), ULVENOR_VERSION,
                                 [](const char* name) { return std::getenv(name); });
  if (!start.run) {
    std::fputs(start.out.c_str(), stdout);
    std::fputs(start.err.c_str(), stderr);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? start.exit_code : 74;
  }
  // Before any thread starts (the toolkit starts some): every thread inherits the blocked signals.
  std::unique_ptr<platform::StopRequests> stop_requests;
  try {
    stop_requests = std::make_unique<platform::StopRequests>(OnStopRequest);
  } catch (const std::exception&) {
    // No thread for the watch: the signals keep their default action.
  }
  QApplication application(argc, argv);
  wizard::InstallQtTranslation(application);  // standard buttons in Russian; English if not installed
  QApplication::setApplicationVersion(ULVENOR_VERSION);
  // Lets the desktop (Wayland in particular) match the window to the installed entry and its icon.
  QApplication::setDesktopFileName(ULVENOR_APP_ID);
  updatelist::PrepareDownloads();  // its libraries register their exit handlers now, before ours
  std::atexit(OnCutOffExit);       // so that this one runs before theirs
  int rc = 0;
  {
    TMainForm MainForm;
    SetForm(&MainForm);
    {
      std::lock_guard<std::mutex> lock(g_form_mu);
      if (g_stop_code != 0) MainForm.StopFromAnyThread(g_stop_reason);
    }
    if (!MainForm.Stopped()) {
      MainForm.show();
      rc = application.exec();
    }
    SetForm(nullptr);
  }  // the window is destroyed here: the closing line goes to the log
  {
    std::lock_guard<std::mutex> lock(g_form_mu);
    if (g_stop_code != 0) rc = g_stop_code;
  }
  return rc;
}
