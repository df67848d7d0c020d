// The real window as a native Wayland client of a headless compositor (through with_weston.sh;
// skipped elsewhere): it opens at its size with the toolkit's own title bar, a whole check runs to
// its report, and the close box ends the program without a question (maximising: see
// maximiseIsLeftAgain). The compositor places the window: nothing centres it.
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

  // What the title bar's maximise button does: the window keeps its size and leaves the state. Not
  // yet dependable: weston ends the connection with a protocol error ("xdg_surface geometry does not
  // match the configured maximized state") when the toolkit commits the fixed size before the state
  // is left, in about one run of three; run with ULVENOR_WAYLAND_MAXIMISE=1 while that is mended.
  void maximiseIsLeftAgain() {
    if (qEnvironmentVariableIsEmpty("ULVENOR_WAYLAND_MAXIMISE")) QSKIP("the maximise race is not mended yet");
    WizardHarness h;
    auto form = h.Open();
    form->windowHandle()->setWindowStates(Qt::WindowMaximized);
    QTRY_VERIFY_WITH_TIMEOUT(!(form->windowState() & Qt::WindowMaximized), 5000);
    QTest::qWait(300);
    QCOMPARE(form->size(), QSize(523, 337));
    QVERIFY(!(form->windowState() & Qt::WindowMaximized));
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
