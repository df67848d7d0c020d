// The real window as a native Wayland client of a headless compositor (through with_weston.sh;
// skipped elsewhere): it opens at its size with the toolkit's own title bar, a whole check runs to
// its report, the close box ends the program without a question, and maximising is undone. The
// compositor places the window: nothing centres it.
#include <QTest>

#include "tests/wizard/check_rig.h"

class WaylandWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != "wayland") QSKIP("needs a Wayland compositor");
  }

  void init() {
    ResultKind = 0;
    ResultText.clear();
  }

  void opensWithItsOwnTitleBar() {
    WizardHarness h;
    auto form = h.Open();
    QCOMPARE(form->size(), QSize(523, 337));
    QCOMPARE(form->windowHandle()->title(), QString("Проверка обновления"));
    // The toolkit draws the frame itself: a title bar above the client area.
    QTRY_VERIFY_WITH_TIMEOUT(form->windowHandle()->frameMargins().top() > 0, 5000);
  }

  // What the title bar's maximise button does (weston maximises a fixed-size window anyway): the
  // connection survives the maximised frame, and the window leaves the state at its own size.
  void maximiseIsLeftAgain() {
    WizardHarness h;
    auto form = h.Open();
    form->windowHandle()->setWindowStates(Qt::WindowMaximized);
    QTRY_VERIFY_WITH_TIMEOUT(!(form->windowState() & Qt::WindowMaximized), 5000);
    QTest::qWait(300);
    QCOMPARE(form->size(), QSize(523, 337));
    QVERIFY(!(form->windowState() & Qt::WindowMaximized));
    // The hint that offers no maximising holds again.
    QTRY_COMPARE(form->minimumSize(), QSize(523, 337));
    QCOMPARE(form->maximumSize(), QSize(523, 337));
  }

  void wholeCheckFindsTheUpdate() {
    Rig rig;
    auto form = RunCheck(rig, {{"1234", "Дороги", "7.1"}}, {1234});
    QTRY_COMPARE_WITH_TIMEOUT(ActivePage(form.get()), QString("TabSheet3"), 10000);
    QVERIFY(Child<QLabel>(form.get(), "JvHTLabel1")->text().contains("Дороги"));
    Click(*form, "NextButt");
    QCOMPARE(rig.h.terminated, 1);
  }

  // The close box's request, as the title bar sends it: no question, the log closes.
  void closeBoxEndsWithoutQuestion() {
    WizardHarness h;
    auto form = h.Open();
    QVERIFY(form->windowHandle()->close());
    QTRY_VERIFY(!form->isVisible());
    QVERIFY(h.questions.empty());
    form.reset();
    QCOMPARE(h.LogLines().back(), std::string("Закрытие приложения"));
  }
};

QTEST_MAIN(WaylandWindowTest)
#include "wayland_window_test.moc"
