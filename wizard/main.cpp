// The wizard's entry: locale first, then the application, the window, the message loop.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "wizard/mainform.h"
#include "wizard/qttranslation.h"
#include "wizard/startoptions.h"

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
  QApplication application(argc, argv);
  wizard::InstallQtTranslation(application);  // standard buttons in Russian; English if not installed
  QApplication::setApplicationVersion(ULVENOR_VERSION);
  // Lets the desktop (Wayland in particular) match the window to the installed entry and its icon.
  QApplication::setDesktopFileName(ULVENOR_APP_ID);
  int rc = 0;
  {
    TMainForm MainForm;
    MainForm.show();
    rc = application.exec();
  }  // the window is destroyed here: the closing line goes to the log
  return rc;
}
