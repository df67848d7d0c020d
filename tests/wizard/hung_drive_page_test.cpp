// The real window with a navigator that never answers (a real FUSE file system,
// tests/support/hung_drive.py, in a mount namespace of the test's own), read through the file
// helper as the program reads drives: the error page keeps its message and says under it which
// drive did not answer and what to do. Exits 77 (skipped) where no namespace, no FUSE or no
// fusepy can be had; under CI=true that is a failure instead.
#include <QApplication>
#include <QTest>
#include <cstdio>

#include "tests/support/hung_drive.h"
#include "tests/wizard/wizard_fixture.h"

namespace {

constexpr char kCatalogue[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updatelist isotime=\"2026-12-01T10:00:00\">\n"
    "  <product id=\"200\"><region>Европа</region><version>7.1</version><url>http://maps.example/get</url>"
    "<infourl>http://maps.example/info</infourl></product>\n</updatelist>\n";

}  // namespace

class HungDrivePageTest : public QObject {
  Q_OBJECT

 private slots:
  void driveThatNeverAnswers() {
    WizardHarness h;
    const std::filesystem::path point = std::filesystem::path(h.dir.path().toStdString()) / "navi";
    test_support::HungDrive drive(point, "list", "never");
    QVERIFY(drive.mounted());
    test_support::LoopbackServer server;
    server.Serve(test_support::kCataloguePath, kCatalogue);
    h.catalogue_url = server.Url(test_support::kCataloguePath);
    checkutils::DriveEntry entry{point.string() + " (NAVI)", point, point.string()};
    entry.volume.root = point;
    entry.volume.label = "NAVI";
    h.drives = {entry};
    h.open_drive_files = [](std::function<bool()> stopped, updatelist::LogFn log) {
      platform::AbandonableOptions options;
      options.helper = ULVENOR_FILES_HELPER;
      options.deadline = std::chrono::milliseconds(1000);  // the drive never answers: any bound is reached
      options.stopped = std::move(stopped);
      options.log = std::move(log);
      return platform::FileSource::Abandonable(std::move(options));
    };

    auto form = h.Open();
    QTest::mouseClick(Child(form.get(), "NextButt"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ActivePage(form.get()), QString("TabSheet1"), kGenerousMs);
    auto* combo = Child<QComboBox>(form.get(), "ComboBox");
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::mouseClick(Child(form.get(), "NextButt"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ActivePage(form.get()), QString("TabSheet4"), kGenerousMs);

    QCOMPARE(Child<QLabel>(form.get(), "ErrorDescript")->text(), QString("Не найдено установленных карт."));
    auto* notes = Child<QLabel>(form.get(), "DriveNotes");
    QCOMPARE(notes->text(), QString("Устройство „NAVI“ не ответило вовремя: отключите его и подключите снова."));
    QVERIFY(notes->isVisible());
  }
};

int main(int argc, char* argv[]) {
  if (!test_support::EnterPrivateMountNamespace() || !test_support::CanMountFuse()) {
    const bool in_ci = test_support::InCi();
    std::fprintf(stderr, "%s: no mount namespace of its own, no /dev/fuse or no python3-fusepy here\n",
                 in_ci ? "FAIL (CI=true)" : "skipped");
    return in_ci ? 1 : 77;
  }
  QApplication app(argc, argv);
  HungDrivePageTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "hung_drive_page_test.moc"
