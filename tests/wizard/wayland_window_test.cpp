// The real window as a native Wayland client of a headless compositor (through with_weston.sh;
// skipped elsewhere): it opens at its size with the toolkit's own title bar, a whole check runs to
// its report, the close box ends the program without a question, and maximising is undone. The
// compositor places the window: nothing centres it.
#include <QResizeEvent>
#include <QTest>

#include "tests/wizard/check_rig.h"

// Notes a resize of the window to a size other than its own (a maximised frame).
class ResizesSeen : public QObject {
 public:
  bool other_size = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && static_cast<QResizeEvent*>(event)->size() != QSize(523, 337)) {
      other_size = true;
    }
    return QObject::eventFilter(watched, event);
  }
};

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
    QTRY_VERIFY_WITH_TIMEOUT(form->windowHandle()->frameMargins().top() > 0, kGenerousMs);
  }

  // What the title bar's maximise button does (weston maximises a fixed-size window anyway): the
  // connection survives the maximised frame, and the window leaves the state at its own size.
  void maximiseIsLeftAgain() {
    WizardHarness h;
    auto form = h.Open();
    ResizesSeen resizes;
    form->installEventFilter(&resizes);
    form->windowHandle()->setWindowStates(Qt::WindowMaximized);
    // Maximised first (the state alone says nothing yet: it is not maximised before either), then
    // back at its own size.
    QTRY_VERIFY_WITH_TIMEOUT(resizes.other_size, kGenerousMs);
    QTRY_VERIFY_WITH_TIMEOUT(!(form->windowState() & Qt::WindowMaximized) && form->size() == QSize(523, 337),
                             kGenerousMs);
    // A short quiet window is the only proof that it stays so: the compositor's configurations come
    // on the toolkit's own connection, which a test cannot make a round trip on beside it.
    QTest::qWait(300);
    QCOMPARE(form->size(), QSize(523, 337));
    QVERIFY(!(form->windowState() & Qt::WindowMaximized));
    // The hint that offers no maximising holds again.
    QTRY_COMPARE_WITH_TIMEOUT(form->minimumSize(), QSize(523, 337), kGenerousMs);
    QCOMPARE(form->maximumSize(), QSize(523, 337));
  }

  void wholeCheckFindsTheUpdate() {
    Rig rig;
    auto form = RunCheck(rig, {{"1234", "Дороги", "7.1"}}, {1234});
    QTRY_COMPARE_WITH_TIMEOUT(ActivePage(form.get()), QString("TabSheet3"), kGenerousMs);
    QVERIFY(Child<QLabel>(form.get(), "JvHTLabel1")->text().contains("Дороги"));
    Click(*form, "NextButt");
    QCOMPARE(rig.h.terminated, 1);
  }

  // The close box's request, as the title bar sends it: no question, the log closes.
  void closeBoxEndsWithoutQuestion() {
    WizardHarness h;
    auto form = h.Open();
    QVERIFY(form->windowHandle()->close());
    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), kGenerousMs);
    QVERIFY(h.questions.empty());
    form.reset();
    QCOMPARE(h.LogLines().back(), std::string("Закрытие приложения"));
  }
};

QTEST_MAIN(WaylandWindowTest)
#include "wayland_window_test.moc"
