// Builds the real wizard window with test services: a scratch temp folder and program folder, a
// fixed clock, recorded message boxes and error reports, no real exit and no pause.
#ifndef ULVENOR_TESTS_APP_GUI_WIZARD_FIXTURE_H_
#define ULVENOR_TESTS_APP_GUI_WIZARD_FIXTURE_H_

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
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

#include "tests/support/catalogue_server.h"
#include "wizard/mainform.h"

struct WizardHarness {
  QTemporaryDir dir;
  std::filesystem::path temp;     // the user's temp folder
  std::filesystem::path program;  // the program's folder
  std::vector<checkutils::DriveEntry> drives;
  std::optional<platform::DriveSources> drive_sources;  // when set, drives are listed from these trees
  test_support::RefusingPort refusing;
  std::string catalogue_url = refusing.Url();  // nothing listens there

  struct Question {
    QString text, caption;
    unsigned flags;
  };
  std::vector<Question> questions;
  int answer = IDCANCEL;
  std::vector<QString> errors;
  std::vector<QUrl> opened;
  int terminated = 0;
  std::function<void()> while_listing;  // runs inside the drive listing, that is inside a step
  std::function<void()> during_pause;   // runs in place of the one-second pause

  WizardHarness() {
    temp = std::filesystem::path(dir.path().toStdString()) / "tmp";
    program = std::filesystem::path(dir.path().toStdString()) / "bin";
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(program);
  }

  TMainFormServices Services(const std::string& codeset = "UTF-8") {
    TMainFormServices s;
    s.log.dir = temp.string() + "/";
    s.log.codeset = codeset;
    s.log.time_format = platform::TimeFormatSettings{};  // 24-hour, no leading zero, ":"
    s.log.clock = [] { return platform::TimeOfDay{9, 5, 7}; };
    s.program_dir = program;
    s.list_drives = [this] {
      if (while_listing) while_listing();
      return drive_sources ? checkutils::ListDriveEntries(*drive_sources) : drives;
    };
    s.temp_dir = [this] { return temp.string() + "/"; };
    s.catalogue_url = catalogue_url;
    s.download_timeouts = {2000, 5};
    s.open_link = [this](const QUrl& url) { opened.push_back(url); };
    s.message_box = [this](QWidget*, const QString& text, const QString& caption, unsigned flags) {
      questions.push_back({text, caption, flags});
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
