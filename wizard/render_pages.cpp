// Renders each page of the wizard window to a PNG, so that anyone can look at all five pages
// without a display: QT_QPA_PLATFORM=offscreen build/ulvenor-render-pages [folder [ROOT LABEL]...]
// Given drives (ROOT LABEL pairs, an empty LABEL for none), the device list holds them instead of
// the sample, and DeviceList.png shows the device page with the list open.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <clocale>
#include <cstdio>

#include "core/check.h"
#include "platform/text/codeset.h"
#include "wizard/mainform.h"
#include "wizard/qttranslation.h"

int main(int argc, char* argv[]) {
  std::setlocale(LC_ALL, "");
  platform::CaptureLocale();
  QApplication application(argc, argv);
  wizard::InstallQtTranslation(application);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("renders");
  QDir().mkpath(folder);

  TMainFormServices services = TMainFormServices::Defaults();
  QTemporaryDir scratch;  // the renderer's log and catalogue stay out of the user's temp folder
  services.log.dir = scratch.path().toStdString() + "/";
  std::vector<checkutils::DriveEntry> drives = {{"/media/user/NAVI (NAVI)", "/media/user/NAVI"}};
  if (argc > 3) drives.clear();
  for (int i = 2; i + 1 < argc; i += 2) {
    drives.push_back({checkutils::DriveEntryText(argv[i], argv[i + 1]), argv[i], checkutils::ShownText(argv[i])});
  }
  services.list_drives = [drives] { return drives; };
  TMainForm form(services);
  form.show();
  form.FillDriveList();
  form.findChild<QComboBox*>("ComboBox")->setCurrentIndex(0);
  updatelist::TUpdateRec sample{1234, "Дороги России. Пример", "2026.10", "http://example.com/download",
                                "http://example.com/info"};
  form.findChild<QLabel*>("JvHTLabel1")->setText(QString::fromStdString(core::ComposeReport(sample)));
  form.findChild<QLabel*>("ErrorDescript")->setText(QString::fromUtf8(core::kNoMapsMessage));
  form.SetStatus("Подготовка к обновлению");

  // The buttons as a check leaves them on each page: Back once there is a page to go back to and
  // until the device is read, "Готово" and no Cancel on the result pages.
  struct Buttons {
    bool back;
    const char* next;
    bool next_enabled;
    bool cancel;
  };
  const Buttons buttons[] = {{false, "Далее >", true, true},
                             {true, "Далее >", true, true},
                             {false, "Далее >", false, true},
                             {false, "Готово", true, false},
                             {false, "Готово", true, false}};
  auto* pages = form.findChild<QStackedWidget*>("PageControl1");
  auto show_page = [&](int i) {
    pages->setCurrentIndex(i);
    const Buttons& b = buttons[std::min(i, 4)];
    form.findChild<QPushButton*>("BackButt")->setEnabled(b.back);
    form.findChild<QPushButton*>("NextButt")->setText(b.next);
    form.findChild<QPushButton*>("NextButt")->setEnabled(b.next_enabled);
    form.findChild<QPushButton*>("Button4")->setEnabled(b.cancel);
  };
  for (int i = 0; i < pages->count(); ++i) {
    show_page(i);
    const QString file = QString("%1/%2.png").arg(folder, pages->widget(i)->objectName());
    if (!form.grab().save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
    std::printf("%s\n", qPrintable(file));
  }
  if (argc > 3) {
    // The device page with its list open: the list is a window of its own, drawn where it stands.
    show_page(1);
    auto* combo = form.findChild<QComboBox*>("ComboBox");
    combo->showPopup();
    QApplication::processEvents();
    QWidget* popup = combo->view()->window();
    const QPixmap page = form.grab();
    const QPixmap list = popup->grab();
    const QPoint at = popup->mapToGlobal(QPoint()) - form.mapToGlobal(QPoint());
    const QRect area = QRect(QPoint(), page.size()).united(QRect(at, list.size()));
    QPixmap shot(area.size());
    shot.fill(Qt::white);
    QPainter painter(&shot);
    painter.drawPixmap(-area.topLeft(), page);
    painter.drawPixmap(at - area.topLeft(), list);
    painter.end();
    const QString file = folder + "/DeviceList.png";
    if (!shot.save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
    std::printf("%s\n", qPrintable(file));
  }
  return 0;
}
