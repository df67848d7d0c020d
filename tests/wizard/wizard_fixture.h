// Builds the real wizard window with test services: a scratch temp folder and program folder, a
// fixed clock, recorded message boxes and error reports, no real exit and no pause.
#ifndef ULVENOR_TESTS_APP_GUI_WIZARD_FIXTURE_H_
#define ULVENOR_TESTS_APP_GUI_WIZARD_FIXTURE_H_

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_server.h"
#include "wizard/mainform.h"

// How long a test waits for what the window is to do: generous, so that only a fault reaches it,
// however busy the machine.
inline constexpr int kGenerousMs = 30000;

struct WizardHarness {
  QTemporaryDir dir;
  std::filesystem::path temp;     // the user's temp folder
  std::filesystem::path program;  // the program's folder
  std::filesystem::path data;     // its data folder, as <prefix>/share/ulvenor beside <prefix>/bin
  std::vector<checkutils::DriveEntry> drives;
  std::optional<platform::DriveSources> drive_sources;  // when set, drives are listed from these trees
  std::shared_ptr<platform::DiskService> disk_service;  // with drive_sources: listed with the service's
  // The mount table the window watches: by default a file of the test's, which the kernel never
  // signals, so that mounts elsewhere on the machine cannot disturb a test.
  std::filesystem::path mount_table;
  int drive_poll_ms = 0;  // no poll unless a test asks: listings stay countable
  test_support::RefusingPort refusing;
  std::string catalogue_url = refusing.Url();  // nothing listens there
  updatelist::DownloadTimeouts download_timeouts{2000, 5};

  struct Question {
    QString text, caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
  };
  std::vector<Question> questions;
  QMessageBox::StandardButton answer = QMessageBox::Cancel;
  std::vector<QString> errors;
  std::vector<QUrl> opened;
  int terminated = 0;
  std::function<void()> while_listing;  // runs inside the drive listing, that is inside a step
  std::function<void()> during_pause;   // runs in place of the one-second pause
  // How the drive chosen is read; unset: straight through the system's calls.
  std::function<std::unique_ptr<platform::FileSource>(std::function<bool()>, updatelist::LogFn)> open_drive_files;

  WizardHarness() {
    temp = std::filesystem::path(dir.path().toStdString()) / "tmp";
    program = std::filesystem::path(dir.path().toStdString()) / "bin";
    data = std::filesystem::path(dir.path().toStdString()) / "share" / "ulvenor";
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(program);
    mount_table = std::filesystem::path(dir.path().toStdString()) / "mountinfo";
    std::ofstream{mount_table};
  }

  TMainFormServices Services(const std::string& codeset = "UTF-8") {
    TMainFormServices s;
    s.log.dir = temp.string() + "/";
    s.log.codeset = codeset;
    s.log.clock = [] { return std::string("9:05:07"); };
    s.program_dir = program;
    s.data_dir = data;
    s.mount_table = mount_table;
    s.drive_poll_ms = drive_poll_ms;
    s.list_drives = [this] {
      if (while_listing) while_listing();
      return drive_sources ? checkutils::ListDriveEntries(disk_service.get(), *drive_sources) : drives;
    };
    s.disk_service = disk_service;
    s.open_drive_files = open_drive_files;
    s.mount_volume = platform::MountVolumeUnlessStopped;
    s.temp_dir = [this] { return temp.string() + "/"; };
    s.catalogue_url = catalogue_url;
    s.download_timeouts = download_timeouts;
    s.open_link = [this](const QUrl& url) { opened.push_back(url); };
    s.message_box = [this](QWidget*, const QString& text, const QString& caption, QMessageBox::Icon icon,
                           QMessageBox::StandardButtons buttons) {
      questions.push_back({text, caption, icon, buttons});
      return answer;
    };
    s.show_error = [this](QWidget*, const QString& message) { errors.push_back(message); };
    s.terminate = [this] { ++terminated; };
    s.pause = [this] {
      if (during_pause) during_pause();
    };
    return s;
  }

  std::unique_ptr<TMainForm> Open(const std::string& codeset = "UTF-8") {
    auto form = std::make_unique<TMainForm>(Services(codeset));
    form->show();
    // On screen, as the user's window is before any click (a window not yet exposed paints nothing).
    if (!QTest::qWaitForWindowExposed(form.get())) qFatal("the window was not exposed");
    return form;
  }

  // The run log's lines without their time stamps ("9:05:07 ").
  std::vector<std::string> LogLines() const {
    std::ifstream in(temp / "Ulvenor.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str(), line;
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
      line = text.substr(start, end - start);
      lines.push_back(line.rfind("9:05:07 ", 0) == 0 ? line.substr(8) : "!" + line);
      start = end + 2;
    }
    return lines;
  }
};

// What a message box showed, seen from inside its own event loop.
struct SeenBox {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QRect frame, available;
  bool parent_visible = false;
};

inline bool CentredIn(const QRect& frame, const QRect& available) {
  const QPoint off = frame.center() - available.center();
  return qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1;
}

// Once a message box is up, records it and closes it with `close` (a standard button, or Esc when
// NoButton). The frame is the native window's: the widget's own is cached.
inline void AnswerNextBox(SeenBox* seen, QMessageBox::StandardButton close, int tries = 500) {
  QTimer::singleShot(10, [seen, close, tries] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return AnswerNextBox(seen, close, tries);
    // Under a window manager, the box is measured once its frame is known and it has been placed
    // (or after 5 s).
    const bool framed = QGuiApplication::platformName() != "xcb" || box->windowHandle()->frameMargins().top() > 0;
    const bool placed = CentredIn(box->windowHandle()->frameGeometry(), box->screen()->availableGeometry());
    if (!(framed && placed) && tries > 0) return AnswerNextBox(seen, close, tries - 1);
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    for (QAbstractButton* b : box->buttons()) seen->buttons << b->text();
    seen->frame = box->windowHandle()->frameGeometry();
    seen->available = box->screen()->availableGeometry();
    seen->parent_visible = box->parentWidget() != nullptr && box->parentWidget()->isVisible();
    if (close == QMessageBox::NoButton) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      box->button(close)->click();
    }
  });
}

template <typename T = QWidget>
T* Child(QWidget* form, const char* name) {
  T* child = form->findChild<T*>(name);
  if (child == nullptr) qFatal("no child named %s", name);
  return child;
}

inline QString ActivePage(QWidget* form) {
  return Child<QStackedWidget>(form, "PageControl1")->currentWidget()->objectName();
}

inline QStringList History(const TMainForm& form) {
  QStringList names;
  for (QWidget* page : form.PageHistory()) names << page->objectName();
  return names;
}

#endif  // ULVENOR_TESTS_APP_GUI_WIZARD_FIXTURE_H_
