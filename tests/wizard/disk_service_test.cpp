// The real window with the desktop's disk service: udisks' stand-in on a bus of the test's own. A
// navigator nobody mounted is plugged in while the device page shows; it appears in the list, and
// when it is chosen the wizard asks the service to mount it and searches the folder the service
// answers, or, when the service refuses, finds nothing and logs why.
#include <poll.h>

#include <QApplication>
#include <QTest>
#include <algorithm>

#include "tests/device/fixture_machine.h"
#include "tests/support/loopback_server.h"
#include "tests/support/udisks_peer.h"
#include "tests/wizard/wizard_fixture.h"
#include "tools/mapfile_writer.h"

namespace {

namespace fs = std::filesystem;
namespace mw = mapfile_writer;

constexpr char kCatalogue[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updatelist isotime=\"2026-12-01T10:00:00\">\n"
    "  <product id=\"200\"><region>Европа</region><version>7.1</version><url>http://maps.example/get</url>"
    "<infourl>http://maps.example/info</infourl></product>\n</updatelist>\n";

bool Logged(const WizardHarness& h, const std::string& line) {
  const std::vector<std::string> lines = h.LogLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

class DiskServiceTest : public QObject {
  Q_OBJECT

 private slots:
  // A refusal says which drive could not be mounted, under the message and apart from it; the
  // drive's label is shown as plain text, with its control characters as '?'.
  void plugChooseMountSearch_data() {
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");  // the label as the list and the note show it
    QTest::newRow("mounted") << false << "NAVI"
                             << "NAVI";
    QTest::newRow("refused") << true << "NAVI"
                             << "NAVI";
    QTest::newRow("refused, label with markup and a control")
        << true << QString::fromUtf8("<b>NA&amp;VI</b>\x1b[2J") << QString::fromUtf8("<b>NA&amp;VI</b>?[2J");
  }

  void plugChooseMountSearch() {
    QFETCH(bool, refused);
    QFETCH(QString, label);
    QFETCH(QString, shown);
    WizardHarness h;
    const fs::path base = h.dir.path().toStdString();
    test_support::UdisksPeer peer(base / "bus");
    FixtureMachine machine(base / "machine");  // no drive in the mount table
    h.drive_sources = machine.sources();
    h.disk_service = std::make_shared<platform::DiskService>();
    QVERIFY(h.disk_service->running());
    test_support::LoopbackServer server;
    server.Serve(test_support::kCataloguePath, kCatalogue);
    h.catalogue_url = server.Url(test_support::kCataloguePath);
    const fs::path navigator = base / "media/NAVI";
    std::vector<mw::Record> records = {{'V', {1, 2, 3, 4}}, {'F', mw::ProductData(200)}};
    mw::WriteFile(navigator / "Garmin/gmapsupp.img", mw::Build(mw::TypicalImg(records)));

    auto form = h.Open();
    QTest::mouseClick(Child(form.get(), "NextButt"), Qt::LeftButton);
    QCOMPARE(ActivePage(form.get()), QString("TabSheet1"));
    auto* combo = Child<QComboBox>(form.get(), "ComboBox");
    QCOMPARE(combo->count(), 0);

    peer.Add({.name = "sdb1", .label = label.toStdString(), .device = "/dev/sdb1"}, /*announce=*/true);
    const std::string refusal =
        "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain: Not authorized to perform operation";
    if (refused) {
      peer.SetMountAnswer("sdb1", "", "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                          "Not authorized to perform operation");
    } else {
      peer.SetMountAnswer("sdb1", navigator.string());
    }
    QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, kGenerousMs);
    QCOMPARE(combo->itemText(0), "/dev/sdb1 (" + shown + ")");
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::mouseClick(Child(form.get(), "NextButt"), Qt::LeftButton);

    QCOMPARE(peer.MountCalls("sdb1"), 1u);
    if (refused) {
      QCOMPARE(ActivePage(form.get()), QString("TabSheet4"));
      QCOMPARE(Child<QLabel>(form.get(), "ErrorDescript")->text(), QString("Не найдено установленных карт."));
      auto* notes = Child<QLabel>(form.get(), "DriveNotes");
      QCOMPARE(notes->text(), "Устройство „" + shown +
                                  "“ не удалось подключить: откройте его в файловом менеджере и повторите поиск.");
      QCOMPARE(notes->textFormat(), Qt::PlainText);
      QVERIFY(notes->isVisible());
      QVERIFY(Logged(h, "Mount of /dev/sdb1 failed: " + refusal));
    } else {
      QCOMPARE(ActivePage(form.get()), QString("TabSheet3"));
      QVERIFY(Child<QLabel>(form.get(), "JvHTLabel1")->text().contains("Европа"));
      QVERIFY(Logged(h, "Mounted /dev/sdb1 at " + navigator.string()));
    }
  }

  // A navigator plugged in while the welcome page shows: nobody listens to the service then. What it
  // told meanwhile is taken in the moment the device page shows, before the window's next turn, and
  // the navigator is listed.
  void pluggedWhileAnotherPageShows() {
    WizardHarness h;
    const fs::path base = h.dir.path().toStdString();
    test_support::UdisksPeer peer(base / "bus");
    FixtureMachine machine(base / "machine");
    h.drive_sources = machine.sources();
    h.disk_service = std::make_shared<platform::DiskService>();
    QVERIFY(h.disk_service->running());
    test_support::LoopbackServer server;
    server.Serve(test_support::kCataloguePath, kCatalogue);
    h.catalogue_url = server.Url(test_support::kCataloguePath);

    auto form = h.Open();
    QCOMPARE(ActivePage(form.get()), QString("TabSheet0"));
    peer.Add({.name = "sdb1", .label = "NAVI", .device = "/dev/sdb1"}, /*announce=*/true);
    pollfd told = {h.disk_service->event_fd(), POLLIN, 0};
    QCOMPARE(::poll(&told, 1, kGenerousMs), 1);  // the notice has arrived, and waits
    // Turns of the window with its welcome page: the notice waits on the descriptor already, so a
    // window that took it in would have done so within them.
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    QCOMPARE(h.disk_service->Volumes().size(), size_t{0});

    QTest::mouseClick(Child(form.get(), "NextButt"), Qt::LeftButton);
    QCOMPARE(ActivePage(form.get()), QString("TabSheet1"));
    QCOMPARE(h.disk_service->Volumes().size(), size_t{1});
    auto* combo = Child<QComboBox>(form.get(), "ComboBox");
    QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, kGenerousMs);
    QCOMPARE(combo->itemText(0), QString("/dev/sdb1 (NAVI)"));
  }

  // The desktop mounts the navigator the user has chosen unmounted: its entry is named by its root
  // now, and stays the one chosen; Next searches that folder with no mount of its own.
  void mountedByTheDesktopWhileChosen() {
    WizardHarness h;
    const fs::path base = h.dir.path().toStdString();
    test_support::UdisksPeer peer(base / "bus");
    FixtureMachine machine(base / "machine");
    h.drive_sources = machine.sources();
    test_support::LoopbackServer server;
    server.Serve(test_support::kCataloguePath, kCatalogue);
    h.catalogue_url = server.Url(test_support::kCataloguePath);
    const fs::path navigator = base / "media/NAVI";
    std::vector<mw::Record> records = {{'V', {1, 2, 3, 4}}, {'F', mw::ProductData(200)}};
    mw::WriteFile(navigator / "Garmin/gmapsupp.img", mw::Build(mw::TypicalImg(records)));
    peer.Add({.name = "sdc1", .label = "OTHER", .device = "/dev/sdc1"});
    peer.Add({.name = "sdb1", .label = "NAVI", .device = "/dev/sdb1"});
    h.disk_service = std::make_shared<platform::DiskService>();  // finds both already there
    QVERIFY(h.disk_service->running());

    auto form = h.Open();
    QTest::mouseClick(Child(form.get(), "NextButt"), Qt::LeftButton);
    auto* combo = Child<QComboBox>(form.get(), "ComboBox");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QString("/dev/sdb1 (NAVI)"));
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentIndex(), 0);

    peer.SetMountPoints("sdb1", {navigator.string()});
    const QString mounted = QString::fromStdString(navigator.string()) + " (NAVI)";
    QTRY_COMPARE_WITH_TIMEOUT(combo->itemText(1), mounted, kGenerousMs);  // the other unmounted one sorts first
    QCOMPARE(combo->currentIndex(), 1);
    QVERIFY(Child(form.get(), "NextButt")->isEnabled());
    QTest::mouseClick(Child(form.get(), "NextButt"), Qt::LeftButton);
    QCOMPARE(peer.MountCalls("sdb1"), 0u);
    QCOMPARE(ActivePage(form.get()), QString("TabSheet3"));
    QVERIFY(Child<QLabel>(form.get(), "JvHTLabel1")->text().contains("Европа"));
  }
};

QTEST_MAIN(DiskServiceTest)

#include "disk_service_test.moc"
