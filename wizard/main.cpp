// The wizard's entry: locale first, then the application, the window, the message loop.
#include <QApplication>
#include <clocale>

#include "platform/platform.h"
#include "wizard/mainform.h"
#include "wizard/qttranslation.h"

int main(int argc, char* argv[]) {
  std::setlocale(LC_ALL, "");
  platform::CaptureLocale();  // before the toolkit switches LC_CTYPE to UTF-8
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
