// The device page's list follows a real mount: the test enters a mount namespace of its own (as
// root, or as the user through a user namespace), mounts a tmpfs there while the wizard shows its
// device page, and sees the kernel's wake-up on /proc/self/mountinfo re-read the drive list. The
// namespace is private, so nothing of this reaches the machine's own mounts.
// Where no such namespace can be had the test exits 77, which ctest shows as skipped, not passed.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/mount_namespace.h"
#include "tests/wizard/wizard_fixture.h"

class LiveDriveListTest : public QObject {
  Q_OBJECT

 private slots:
  void mountWakesTheList() {
    WizardHarness h;
    test_support::LoopbackServer server(
        "<?xml version=\"1.0\"?><updatelist isotime=\"2026-12-01T10:00:00\"><product id=\"1\"><region>x</region>"
        "</product></updatelist>");
    h.catalogue_url = server.Url(test_support::kCataloguePath);
    int listings = 0;
    h.while_listing = [&] { ++listings; };
    h.drives = {{"/media/NAVI (NAVI)", "/media/NAVI"}};
    h.mount_table = "/proc/self/mountinfo";
    auto form = h.Open();
    QTest::mouseClick(Child(form.get(), "NextButt"), Qt::LeftButton);
    QCOMPARE(ActivePage(form.get()), QString("TabSheet1"));
    QCOMPARE(listings, 1);
    auto* combo = Child<QComboBox>(form.get(), "ComboBox");
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);

    const std::string point = (h.temp / "stick").string();
    std::filesystem::create_directories(point);
    QVERIFY(::mount("ulvenor-test", point.c_str(), "tmpfs", 0, "size=64k") == 0);
    QTRY_COMPARE_WITH_TIMEOUT(listings, 2, kGenerousMs);
    QCOMPARE(combo->currentIndex(), 0);  // still chosen
    QVERIFY(Child(form.get(), "NextButt")->isEnabled());
    QVERIFY(::umount(point.c_str()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(listings, 3, kGenerousMs);

    // Off the device page the watch is idle: a mount re-reads nothing. A short quiet window is the
    // only proof here: the kernel signals the mount table as mount() returns, so the event loop
    // would start a listing at once if the watch heard it; nothing else happens to wait for.
    QTest::mouseClick(Child(form.get(), "BackButt"), Qt::LeftButton);
    QVERIFY(::mount("ulvenor-test", point.c_str(), "tmpfs", 0, "size=64k") == 0);
    QTest::qWait(200);
    QVERIFY(::umount(point.c_str()) == 0);
    QTest::qWait(200);
    QCOMPARE(listings, 3);
  }
};

// Exit status that ctest reports as skipped (SKIP_RETURN_CODE).
constexpr int kSkipped = 77;

int main(int argc, char* argv[]) {
  if (!test_support::EnterPrivateMountNamespace()) {
    // CI runs as root, where a mount namespace is always to be had: a skip there hides a fault.
    const char* ci = std::getenv("CI");
    const bool in_ci = ci != nullptr && std::string(ci) == "true";
    std::fprintf(stderr, "%s: no mount namespace of its own here\n", in_ci ? "FAIL (CI=true)" : "SKIP");
    return in_ci ? 1 : kSkipped;
  }
  QApplication app(argc, argv);
  LiveDriveListTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "live_drive_list_test.moc"
