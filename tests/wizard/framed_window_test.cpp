// The window and its message boxes under a real window manager, which puts a frame around them
// after Qt has placed them: they stand centred, frame included, on the screen's available area.
// Run through with_window_manager.sh; skipped elsewhere.
#include <QTest>

#include "tests/wizard/wizard_fixture.h"

namespace {

QRect Frame(QWidget* window) { return window->windowHandle()->frameGeometry(); }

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
    QTRY_VERIFY_WITH_TIMEOUT(form->windowHandle()->frameMargins().top() > 0, 5000);  // the frame is there
    const QRect available = form->screen()->availableGeometry();
    QTRY_VERIFY2_WITH_TIMEOUT(
        CentredIn(Frame(form.get()), available),
        qPrintable(QString("frame at %1,%2").arg(Frame(form.get()).x()).arg(Frame(form.get()).y())), 5000);
    QCOMPARE(form->geometry().size(), QSize(523, 337));
    // Moved by the user, the window stays where it was put.
    const QPoint moved = Frame(form.get()).topLeft() + QPoint(-120, 80);
    form->windowHandle()->setFramePosition(moved);
    QTRY_COMPARE_WITH_TIMEOUT(Frame(form.get()).topLeft(), moved, 5000);
    QTest::qWait(200);
    QCOMPARE(Frame(form.get()).topLeft(), moved);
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

  void earlyErrorBoxStandsCentred() {
    WizardHarness h;
    std::filesystem::create_directory(h.program / "license.txt");
    TMainFormServices services = h.Services();
    services.show_error = TMainFormServices::Defaults().show_error;
    SeenBox seen;
    AnswerNextBox(&seen, QMessageBox::Ok);
    TMainForm form(services);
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
