// The wizard's entry: locale first, then the watch for stop requests, the application, the window,
// the message loop.
#include <QApplication>
#include <QMetaObject>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/download.h"
#include "platform/net/proxy.h"
#include "platform/process/stdio.h"
#include "platform/process/stop_requests.h"
#include "platform/text/codeset.h"
#include "wizard/ending.h"
#include "wizard/mainform.h"
#include "wizard/qttranslation.h"
#include "wizard/startoptions.h"

namespace {

constexpr char kDisplayGone[] = "Stopped: the display went away.";

std::mutex g_stop_mu;
int g_stop_code = 0;  // 128 + the signal of the first request
std::string g_stop_reason;
bool g_application = false;  // its event loops can be told to end

// SIGTERM, SIGINT, SIGHUP (a log-out, `kill`, a closed terminal): the running step stops at once,
// every event loop ends (a message box shown at start-up too) and the program ends with 128 + the
// signal's number; the window's destruction writes the log's last lines. Whatever a step waits on,
// the process ends within a second. Runs on the watcher's thread.
void OnStopRequest(int exit_code, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_stop_mu);
  if (g_stop_code != 0) return;
  g_stop_code = exit_code;
  g_stop_reason = "Stopped by " + name + ".";
  wizard::StopEndingWindow(g_stop_reason);  // no window yet: it sees the request when it comes
  if (g_application) {
    QMetaObject::invokeMethod(
        qApp, [exit_code] { QCoreApplication::exit(exit_code); }, Qt::QueuedConnection);
  }
  wizard::EndSoon(exit_code);
}

// The toolkit ends the process with exit() when an X11 display goes away, from inside the event
// loop, possibly in the middle of a step: the step is stopped and the log gets its last lines
// before the other exit handlers (the TLS library's clean-up among them) run.
void OnCutOffExit() { wizard::EndWindowAtExit(kDisplayGone); }

// The toolkit's messages. While it starts, its complaints about the display are held back: when no
// display can be reached at all, one line says what to do instead of Qt's abort. Once running, a
// Wayland compositor that goes away makes the toolkit end the process at once (_exit, no exit
// handler): its message is the last chance for the log's last lines.
std::mutex g_messages_mu;
bool g_starting = true;
std::vector<std::pair<QtMsgType, QString>> g_held;
QtMessageHandler g_toolkit_handler = nullptr;

void OnToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  {
    std::lock_guard<std::mutex> lock(g_messages_mu);
    if (g_starting) {
      if (type == QtFatalMsg) {
        std::fputs(
            "ulvenor: no display can be reached (DISPLAY, WAYLAND_DISPLAY); ulvenor-check makes the "
            "same check without one\n",
            stderr);
        std::fflush(stderr);
        std::_Exit(1);
      }
      if (g_held.size() < 64) g_held.emplace_back(type, message);
      return;
    }
  }
  if (message.startsWith("The Wayland connection")) wizard::EndWindowAtExit(kDisplayGone);
  g_toolkit_handler(type, context, message);
}

// The toolkit has started: what it said meanwhile goes out now.
void ToolkitStarted() {
  std::vector<std::pair<QtMsgType, QString>> held;
  {
    std::lock_guard<std::mutex> lock(g_messages_mu);
    g_starting = false;
    held.swap(g_held);
  }
  for (const auto& [type, message] : held) g_toolkit_handler(type, QMessageLogContext(), message);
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
    // A second request ends the process at once, with every complete line of the log kept and the
    // first request's reason and the closing line written when nobody has yet.
    stop_requests->SetLastWords([] { wizard::SayLastWordsNow(std::chrono::milliseconds(100)); });
  } catch (const std::exception&) {
    // No thread for the watch: the signals keep their default action.
  }
  g_toolkit_handler = qInstallMessageHandler(OnToolkitMessage);
  QApplication application(argc, argv);
  ToolkitStarted();
  {
    std::lock_guard<std::mutex> lock(g_stop_mu);
    g_application = true;
  }
  wizard::InstallQtTranslation(application);  // standard buttons in Russian; English if not installed
  QApplication::setApplicationVersion(ULVENOR_VERSION);
  // Lets the desktop (Wayland in particular) match the window to the installed entry and its icon.
  QApplication::setDesktopFileName(ULVENOR_APP_ID);
  updatelist::PrepareDownloads();  // its libraries register their exit handlers now, before ours
  std::atexit(OnCutOffExit);       // so that this one runs before theirs
  int rc = 0;
  {
    TMainForm MainForm;
    {
      std::lock_guard<std::mutex> lock(g_stop_mu);
      if (g_stop_code != 0) MainForm.StopFromAnyThread(g_stop_reason);
    }
    if (!MainForm.Stopped()) {
      MainForm.show();
      rc = application.exec();
    }
  }  // the window is destroyed here: the log gets its last lines
  {
    std::lock_guard<std::mutex> lock(g_stop_mu);
    if (g_stop_code != 0) rc = g_stop_code;
  }
  // The desktop's proxy machinery may still work on a lookup given up on: its libraries' exit
  // clean-up must not run beside it. The log is closed by now.
  if (platform::DesktopProxyLookupRunning()) platform::EndProcessNow(rc);
  return rc;
}
