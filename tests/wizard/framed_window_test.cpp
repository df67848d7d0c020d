// The window and its message boxes under a real window manager, which puts a frame around them
// after Qt has placed them: they stand centred, frame included, on the screen's available area, once.
// The frame is a fixed dialog's, and keys typed through the X server press what a dialog's keys
// press. Run through with_window_manager.sh; skipped elsewhere.
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include "tests/wizard/check_rig.h"
#include "tests/wizard/wizard_fixture.h"
#include "tests/wizard/x11_requests.h"

namespace {

QRect Frame(QWidget* window) { return window->windowHandle()->frameGeometry(); }

// A property of the window as xprop prints it.
QString Property(QWidget* window, const char* name) {
  QProcess xprop;
  xprop.start("xprop", {"-id", QString::number(window->winId()), name});
  xprop.waitForFinished(kGenerousMs);
  return QString::fromUtf8(xprop.readAllStandardOutput());
}

// Keys typed through the X server to the window that has the keyboard, as xdotool names them.
void Type(const QStringList& keys) {
  QCOMPARE(QProcess::execute("xdotool", QStringList{"key", "--delay", "50"} + keys), 0);
}

// Lets the window and the window manager do whatever they would still do about what has happened,
// rather than waiting a while for it: the window's requests go out, the window manager handles them
// (a round trip through it), and the window takes in its answers (a round trip on the window's own
// connection, then its events). Twice, for what the window does in reply.
void Settle() {
  for (int round = 0; round < 2; ++round) {
    QCoreApplication::processEvents();
    QVERIFY(test_x11::WindowManagerRoundTrip());
    test_x11::Sync(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display());
    QCoreApplication::processEvents();
  }
}

}  // namespace

class FramedWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != "xcb") QSKIP("needs an X server with a window manager");
  }

  void windowStandsCentred() {
    WizardHarness h;
    auto form = h.Open();
    QTRY_VERIFY_WITH_TIMEOUT(form->windowHandle()->frameMargins().top() > 0, kGenerousMs);  // the frame is there
    const QRect available = form->screen()->availableGeometry();
    QTRY_VERIFY2_WITH_TIMEOUT(
        CentredIn(Frame(form.get()), available),
        qPrintable(QString("frame at %1,%2").arg(Frame(form.get()).x()).arg(Frame(form.get()).y())), kGenerousMs);
    QCOMPARE(form->geometry().size(), QSize(523, 337));
    // Moved by the user, the window stays where it was put.
    const QPoint moved = Frame(form.get()).topLeft() + QPoint(-120, 80);
    form->windowHandle()->setFramePosition(moved);
    QTRY_COMPARE_WITH_TIMEOUT(Frame(form.get()).topLeft(), moved, kGenerousMs);
    Settle();
    QCOMPARE(Frame(form.get()).topLeft(), moved);
  }

  // Centred when first shown only: moved by the user, then minimised and restored (or unmapped and
  // mapped again, as on a desktop switch), the window comes back where the user put it.
  void restoredWindowKeepsItsPlace_data() {
    QTest::addColumn<bool>("minimise");
    QTest::newRow("minimised and restored") << true;
    QTest::newRow("hidden and shown") << false;
  }

  void restoredWindowKeepsItsPlace() {
    QFETCH(bool, minimise);
    WizardHarness h;
    auto form = h.Open();
    const QRect available = form->screen()->availableGeometry();
    QTRY_VERIFY_WITH_TIMEOUT(form->windowHandle()->frameMargins().top() > 0 && CentredIn(Frame(form.get()), available),
                             kGenerousMs);
    const QPoint moved = available.topLeft() + QPoint(178, 160);
    form->windowHandle()->setFramePosition(moved);
    QTRY_COMPARE_WITH_TIMEOUT(Frame(form.get()).topLeft(), moved, kGenerousMs);
    if (minimise) {
      form->showMinimized();
      QTRY_VERIFY_WITH_TIMEOUT(!form->windowHandle()->isExposed(), kGenerousMs);
      form->showNormal();
    } else {
      form->hide();
      Settle();  // unmapped for the window manager too
      form->show();
    }
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    Settle();
    QCOMPARE(Frame(form.get()).topLeft(), moved);
  }

  // The frame changes after the user has moved the window (its title bar taken away and given
  // back): the window stays where the user put it.
  void movedWindowStaysWhenItsFrameChanges() {
    WizardHarness h;
    auto form = h.Open();
    const QRect available = form->screen()->availableGeometry();
    QTRY_VERIFY_WITH_TIMEOUT(form->windowHandle()->frameMargins().top() > 0 && CentredIn(Frame(form.get()), available),
                             kGenerousMs);
    const QMargins framed = form->windowHandle()->frameMargins();
    const QPoint moved = available.topLeft() + QPoint(100, 80);
    form->windowHandle()->setFramePosition(moved);
    QTRY_COMPARE_WITH_TIMEOUT(Frame(form.get()).topLeft(), moved, kGenerousMs);
    const QPoint client = form->geometry().topLeft();
    QVERIFY(test_x11::RequestWindowState(form->winId(), "_OB_WM_STATE_UNDECORATED", /*toggle=*/true));
    QTRY_VERIFY_WITH_TIMEOUT(form->windowHandle()->frameMargins() != framed, kGenerousMs);
    Settle();
    QVERIFY2((form->geometry().topLeft() - client).manhattanLength() <= framed.top() + framed.left(),
             qPrintable(QString("client at %1,%2").arg(form->geometry().x()).arg(form->geometry().y())));
    QVERIFY(test_x11::RequestWindowState(form->winId(), "_OB_WM_STATE_UNDECORATED", /*toggle=*/true));
    QTRY_COMPARE_WITH_TIMEOUT(form->windowHandle()->frameMargins(), framed, kGenerousMs);
    Settle();
    QVERIFY2(!CentredIn(Frame(form.get()), available),
             qPrintable(QString("frame at %1,%2").arg(Frame(form.get()).x()).arg(Frame(form.get()).y())));
    QVERIFY((Frame(form.get()).topLeft() - moved).manhattanLength() <= framed.top() + framed.left());
  }

  // A fixed dialog frame: no resizing and no maximising offered, minimising only where the window
  // manager insists; full screen, which openbox offers every dialog, is left again at once.
  void frameIsAFixedDialogs() {
    WizardHarness h;
    auto form = h.Open();
    QTRY_VERIFY_WITH_TIMEOUT(form->windowHandle()->frameMargins().top() > 0, kGenerousMs);
    const QString actions = Property(form.get(), "_NET_WM_ALLOWED_ACTIONS");
    QVERIFY2(actions.contains("_NET_WM_ACTION_CLOSE"), qPrintable(actions));
    for (const char* refused :
         {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"}) {
      QVERIFY2(!actions.contains(refused), qPrintable(actions));
    }
    // Motif hints: flags, functions, decorations. Functions: move and close (and resize, which the
    // fixed size takes back), never minimise (8) or maximise (16); no minimise or maximise box.
    const QStringList motif =
        Property(form.get(), "_MOTIF_WM_HINTS").section('=', 1).simplified().split(", ", Qt::SkipEmptyParts);
    QCOMPARE(motif.size(), 5);
    QVERIFY(motif[1].toUInt(nullptr, 16) & 0x20);
    QCOMPARE(motif[1].toUInt(nullptr, 16) & 0x18, 0u);
    QCOMPARE(motif[2].toUInt(nullptr, 16) & 0x60, 0u);
    const QString size_hints = Property(form.get(), "WM_NORMAL_HINTS");
    QVERIFY2(size_hints.contains("minimum size: 523 by 337") && size_hints.contains("maximum size: 523 by 337"),
             qPrintable(size_hints));

    const QRect before = Frame(form.get());
    QVERIFY(test_x11::RequestWindowState(form->winId(), "_NET_WM_STATE_FULLSCREEN"));
    Settle();
    QTRY_VERIFY_WITH_TIMEOUT(!(form->windowState() & Qt::WindowFullScreen), kGenerousMs);
    QTRY_COMPARE_WITH_TIMEOUT(Frame(form.get()), before, kGenerousMs);
    QVERIFY(!Property(form.get(), "_NET_WM_STATE").contains("FULLSCREEN"));
    QCOMPARE(form->geometry().size(), QSize(523, 337));
  }

  // Typed for real: Tab, Tab on the welcome page puts the focus on Cancel, and Enter then asks the
  // Cancel question; Space does the same; with the focus back on the welcome text, Enter is Next's.
  void keysPressTheFocusedButton() {
    WizardHarness h;
    auto form = h.Open();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    Child(form.get(), "Memo2")->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(Child(form.get(), "Memo2")->hasFocus(), kGenerousMs);
    Type({"Tab", "Tab"});
    QTRY_VERIFY_WITH_TIMEOUT(Child(form.get(), "Button4")->hasFocus(), kGenerousMs);
    Type({"Return"});
    QTRY_COMPARE_WITH_TIMEOUT(h.questions.size(), size_t{1}, kGenerousMs);
    Type({"space"});
    QTRY_COMPARE_WITH_TIMEOUT(h.questions.size(), size_t{2}, kGenerousMs);
    QCOMPARE(ActivePage(form.get()), QString("TabSheet0"));
    QVERIFY(History(*form).isEmpty());
    Type({"shift+Tab", "shift+Tab"});
    QTRY_VERIFY_WITH_TIMEOUT(Child(form.get(), "Memo2")->hasFocus(), kGenerousMs);
    Type({"Return"});
    QTRY_COMPARE_WITH_TIMEOUT(ActivePage(form.get()), QString("TabSheet4"), kGenerousMs);  // the download failed
    QCOMPARE(h.questions.size(), size_t{2});
  }

  // Typed for real: Back on the device page (Tab from the drive list, Space) brings the welcome
  // page, where Back disables itself under the focus; the focus goes to Next, so that Enter goes on
  // to the device page again rather than asking to cancel. Then a whole check by keys: the drive
  // list has the focus while Next waits for a drive, and Enter on the result page is Готово's.
  void focusGoesWhereEnterMeansNext() {
    Rig rig;
    rig.server.Serve(kCataloguePath, Catalogue({{"1234", "Дороги", "7.1"}}));
    WriteMap(rig.navigator / "Garmin/gmapsupp.img", {1234});
    auto form = rig.h.Open();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    Type({"Return"});
    QTRY_COMPARE_WITH_TIMEOUT(ActivePage(form.get()), QString("TabSheet1"), kGenerousMs);
    QTRY_VERIFY_WITH_TIMEOUT(Child(form.get(), "ComboBox")->hasFocus(), kGenerousMs);
    Type({"Tab"});
    QTRY_VERIFY_WITH_TIMEOUT(Child(form.get(), "BackButt")->hasFocus(), kGenerousMs);
    Type({"space"});
    QTRY_COMPARE_WITH_TIMEOUT(ActivePage(form.get()), QString("TabSheet0"), kGenerousMs);
    QTRY_VERIFY_WITH_TIMEOUT(Child(form.get(), "NextButt")->hasFocus(), kGenerousMs);
    Type({"Return"});
    QTRY_COMPARE_WITH_TIMEOUT(ActivePage(form.get()), QString("TabSheet1"), kGenerousMs);
    QTRY_VERIFY_WITH_TIMEOUT(Child(form.get(), "ComboBox")->hasFocus(), kGenerousMs);
    Type({"Down", "Return"});
    QTRY_COMPARE_WITH_TIMEOUT(ActivePage(form.get()), QString("TabSheet3"), kGenerousMs);
    QVERIFY(rig.h.questions.empty());
    Type({"Return"});
    QTRY_COMPARE_WITH_TIMEOUT(rig.h.terminated, 1, kGenerousMs);
    QVERIFY(rig.h.questions.empty());
  }

  void cancelQuestionStandsCentred() {
    WizardHarness h;
    auto form = h.Open();
    SeenBox seen;
    AnswerNextBox(&seen, QMessageBox::Cancel);
    TMainFormServices::Defaults().message_box(form.get(), "Вопрос", "Внимание!", QMessageBox::Question,
                                              QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY2(CentredIn(seen.frame, seen.available), qPrintable(QString("frame at %1,%2 %3x%4")
                                                                   .arg(seen.frame.x())
                                                                   .arg(seen.frame.y())
                                                                   .arg(seen.frame.width())
                                                                   .arg(seen.frame.height())));
  }

  // An unreadable license.txt is reported while the window is being created, before it is shown;
  // its box stands where the window manager's frame puts it.
  void earlyErrorBoxStandsCentred() {
    WizardHarness h;
    std::filesystem::create_directory(h.program / "license.txt");
    TMainFormServices services = h.Services();
    services.show_error = TMainFormServices::Defaults().show_error;
    SeenBox seen;
    AnswerNextBox(&seen, QMessageBox::Ok);
    TMainForm form(services);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QVERIFY(seen.text.contains("license.txt"));
    QCOMPARE(seen.buttons, QStringList({"ОК"}));
    QVERIFY(!seen.parent_visible);
    QVERIFY2(CentredIn(seen.frame, seen.available), qPrintable(QString("frame at %1,%2 %3x%4")
                                                                   .arg(seen.frame.x())
                                                                   .arg(seen.frame.y())
                                                                   .arg(seen.frame.width())
                                                                   .arg(seen.frame.height())));
  }
};

QTEST_MAIN(FramedWindowTest)
#include "framed_window_test.moc"
