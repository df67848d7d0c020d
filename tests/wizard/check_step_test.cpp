// What the window does while a step of a check runs: the pause, a slow download, a close in the
// middle, input and failures meanwhile.
#include <QApplication>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <new>
#include <stdexcept>
#include <thread>

#include "core/check.h"
#include "tests/support/gated_calls.h"
#include "tests/wizard/check_rig.h"
#include "wizard/drivewatcher.h"

class CheckStepTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    ResultKind = 0;
    ResultText.clear();
  }

  // During the pause the progress page is on screen, painted, with the status text; the buttons and
  // the history are as the step before left them.
  void stateDuringThePause_data() {
    QTest::addColumn<bool>("reach_device_page");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("next_and_back");
    QTest::addColumn<QStringList>("history");
    QTest::newRow("after the device step")
        << true << "Подготовка к обновлению" << false << QStringList{"TabSheet0", "TabSheet1"};
    QTest::newRow("after a failed welcome step") << false << "Поиск источников" << true << QStringList{"TabSheet0"};
  }

  void stateDuringThePause() {
    QFETCH(bool, reach_device_page);
    QFETCH(QString, status);
    QFETCH(bool, next_and_back);
    QFETCH(QStringList, history);
    Rig rig;
    if (!reach_device_page) rig.h.catalogue_url = rig.h.refusing.Url();
    PaintCounter paints;
    std::unique_ptr<TMainForm> form;
    int pauses = 0;
    rig.h.during_pause = [&] {
      ++pauses;
      QCOMPARE(ActivePage(form.get()), QString("TabSheet2"));
      QVERIFY(paints.count > 0);
      QCOMPARE(Child<QLabel>(form.get(), "Status")->text(), status);
      QCOMPARE(Child(form.get(), "NextButt")->isEnabled(), next_and_back);
      QCOMPARE(Child(form.get(), "BackButt")->isEnabled(), next_and_back);
      QVERIFY(Child(form.get(), "Button4")->isEnabled());
      QCOMPARE(History(*form), history);
      QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    };
    rig.server.Serve(kCataloguePath, Catalogue({{"1234", "x"}}));
    WriteMap(rig.navigator / "Garmin/gmapprom.img", {1234});
    form = rig.h.Open();
    Child(form.get(), "Status")->installEventFilter(&paints);
    Click(*form, "NextButt");
    if (reach_device_page) {
      ChooseFirstDrive(*form);
      Click(*form, "NextButt");
    }
    QCOMPARE(pauses, 1);
    QCOMPARE(ActivePage(form.get()), QString(reach_device_page ? "TabSheet3" : "TabSheet4"));
  }

  // During a download that takes its time the window keeps working: a probe on the window's own
  // thread runs in the middle of the step, sees the busy cursor, hides and shows the window as a
  // desktop may, and sees it painted again. Input made meanwhile (a second Next, Back, Cancel) is
  // dropped. Only then is the catalogue let through.
  void windowWorksDuringADownload() {
    Rig rig;
    test_support::LoopbackServer peer;
    peer.ServeTrickle(kCataloguePath, TrickledCatalogue({{"1234", "x"}}));
    rig.h.catalogue_url = peer.Url(kCataloguePath);
    rig.h.download_timeouts.total_ms = 60000;  // a window that never gets round to the probe fails here
    auto form = rig.h.Open();
    PaintCounter paints;
    Child(form.get(), "Label6")->installEventFilter(&paints);
    enum { kWaiting, kHidden, kDone } stage = kWaiting;
    bool busy = false;
    QString page;
    QStringList history;
    QTimer probe;
    probe.setInterval(10);
    connect(&probe, &QTimer::timeout, [&] {
      if (stage == kWaiting && peer.RequestCount() > 0) {
        busy = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        page = ActivePage(form.get());
        history = History(*form);
        QTest::keyClick(form.get(), Qt::Key_Return);
        Click(*form, "BackButt");
        Click(*form, "Button4");
        form->hide();
        form->show();
        paints.count = 0;
        stage = kHidden;
      } else if (stage == kHidden && paints.count > 0) {
        stage = kDone;
        peer.Release();
      }
    });
    probe.start();
    Click(*form, "NextButt");
    probe.stop();

    QCOMPARE(stage, kDone);
    QVERIFY(busy);
    QCOMPARE(page, QString("TabSheet0"));
    QCOMPARE(history, QStringList({"TabSheet0"}));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(ActivePage(form.get()), QString("TabSheet1"));
    QCOMPARE(History(*form), QStringList({"TabSheet0"}));
    ExpectButtons(*form, false, true, true, "Далее >");
    QVERIFY(rig.h.questions.empty());
    QCOMPARE(form->UpdateList().size(), size_t{1});
    QCOMPARE(peer.RequestCount(), 1);
    form.reset();
    std::vector<std::string> expected = {"Запуск приложения Ulvenor"};
    for (const std::string& line : rig.LoaderLines()) expected.push_back(line);
    expected.push_back("Закрытие приложения");
    QCOMPARE(rig.h.LogLines(), expected);
  }

  // A server that trickles for ever: the overall limit ends the download, and the wizard takes its
  // usual way to the error page.
  void downloadAtTheOverallLimit() {
    Rig rig;
    test_support::LoopbackServer peer;
    peer.ServeTrickle(kCataloguePath, TrickledCatalogue({{"1234", "x"}}));
    rig.h.catalogue_url = peer.Url(kCataloguePath);
    rig.h.download_timeouts.total_ms = 1000;
    auto form = rig.h.Open();
    Click(*form, "NextButt");
    QCOMPARE(ActivePage(form.get()), QString("TabSheet4"));
    QCOMPARE(History(*form), QStringList({"TabSheet0", "TabSheet2"}));
    QCOMPARE(Child<QLabel>(form.get(), "ErrorDescript")->text(), QString::fromUtf8(core::kNoAccessMessage));
    form.reset();
    const std::vector<std::string> log = rig.h.LogLines();
    QCOMPARE(log.size(), size_t{6});
    QVERIFY2(log[2].rfind("Operation timed out after ", 0) == 0, log[2].c_str());
    QCOMPARE(log[4], std::string("Ошибка. Обновление не доступно: ") + core::kNoAccessMessage);
  }

  // The drive list is read off the window's thread, one listing at a time: changes that come while
  // one runs (a mount, the poll) ask for exactly one more, started when it has ended.
  void listingsRunOffTheWindowThreadOneAtATime() {
    test_support::GatedCalls listings;  // made on the window's thread
    wizard::DriveWatcher watcher(
        [&] {
          listings.Enter();
          return std::vector<checkutils::DriveEntry>{{"/media/A (A)", "/media/A"}};
        },
        "/nonexistent/mountinfo", 0);
    std::vector<checkutils::DriveEntry> shown;
    connect(&watcher, &wizard::DriveWatcher::changed, this,
            [&](const std::vector<checkutils::DriveEntry>& drives) { shown = drives; });
    watcher.SetActive(true);
    watcher.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(listings.calls(), 1, kGenerousMs);
    for (int i = 0; i < 5; ++i) watcher.Refresh();  // the window's thread is not held meanwhile
    listings.Open();
    QTRY_COMPARE_WITH_TIMEOUT(listings.calls(), 2, kGenerousMs);
    watcher.JoinListing();
    QCoreApplication::processEvents();  // the second listing's answer
    QCOMPARE(listings.calls(), 2);
    QCOMPARE(listings.most_at_once(), 1);
    QCOMPARE(listings.on_maker_thread(), 0);
    QCOMPARE(shown.size(), size_t{1});
  }

  // The close box in the middle of a step ends the program at once: the step's download is stopped
  // (the peer would trickle for good), no result is shown or logged, and the window closes without
  // a question, the closing line in the log. In the pause before the result page it is the same.
  void closeDuringAStepEndsIt_data() {
    QTest::addColumn<bool>("close_box");
    QTest::addColumn<bool>("in_pause");
    QTest::newRow("the close box, download") << true << false;
    QTest::newRow("close(), download") << false << false;
    QTest::newRow("the close box, pause") << true << true;
  }

  void closeDuringAStepEndsIt() {
    QFETCH(bool, close_box);
    QFETCH(bool, in_pause);
    Rig rig;
    test_support::LoopbackServer peer;
    peer.ServeTrickle(kCataloguePath, TrickledCatalogue({{"1234", "x"}}));
    if (in_pause) {
      rig.h.catalogue_url = rig.h.refusing.Url();  // a failed download: the pause, then the error page
    } else {
      rig.h.catalogue_url = peer.Url(kCataloguePath);
    }
    auto form = rig.h.Open();
    bool asked = false, visible_after_asking = false;
    auto close = [&] {
      asked = true;
      if (close_box) {
        form->windowHandle()->close();
      } else {
        form->close();
      }
      visible_after_asking = form->isVisible();
    };
    rig.h.during_pause = [&] {
      if (in_pause) close();
    };
    QTimer probe;
    probe.setInterval(10);
    connect(&probe, &QTimer::timeout, [&] {
      if (!asked && !in_pause && peer.RequestCount() > 0) close();
    });
    probe.start();
    Click(*form, "NextButt");
    probe.stop();

    QVERIFY(asked);
    QVERIFY(visible_after_asking);
    QVERIFY(!form->isVisible());
    QVERIFY(form->Stopped());
    QVERIFY(rig.h.questions.empty());
    QVERIFY(rig.h.errors.empty());
    QCOMPARE(rig.h.terminated, 0);
    QCOMPARE(ActivePage(form.get()), QString(in_pause ? "TabSheet2" : "TabSheet0"));  // no result page
    form.reset();
    const std::vector<std::string> log = rig.h.LogLines();
    QVERIFY(log.size() >= 4);
    QCOMPARE(log.front(), std::string("Запуск приложения Ulvenor"));
    QCOMPARE(log.back(), std::string("Закрытие приложения"));
    // The reason once: the stopped download's message, or the line after the failed download's.
    const std::string reason = "Stopped: the window was closed.";
    if (in_pause) {
      QCOMPARE(log[log.size() - 3], std::string("Download xml finished"));
      QCOMPARE(log[log.size() - 2], reason);
    } else {
      QCOMPARE(log[log.size() - 2], std::string("Download xml finished"));
      QCOMPARE(log[2], reason);
    }
    QCOMPARE(std::count(log.begin(), log.end(), reason), 1);
  }

  // Out of memory in a step is a failed piece of the step, never an error box or an end by
  // std::terminate: a drive listing that runs out leaves the list empty and the check goes on.
  void outOfMemoryInTheListingFailsItOnly() {
    Rig rig;
    rig.server.Serve(kCataloguePath, Catalogue({{"1234", "x"}}));
    rig.h.while_listing = [] { throw std::bad_alloc(); };
    auto form = rig.h.Open();
    Click(*form, "NextButt");
    QCOMPARE(ActivePage(form.get()), QString("TabSheet1"));
    QCOMPARE(Child<QComboBox>(form.get(), "ComboBox")->count(), 0);
    QVERIFY(rig.h.errors.empty());
    form.reset();
    std::vector<std::string> expected = {"Запуск приложения Ulvenor", "Out of memory."};
    for (const std::string& line : rig.LoaderLines()) expected.push_back(line);
    expected.push_back("Закрытие приложения");
    QCOMPARE(rig.h.LogLines(), expected);
  }

  // While a step works the window shows a busy cursor; input made meanwhile is dropped, so a second
  // Enter cannot land on the finish button.
  void inputDuringAStepIsDropped() {
    Rig rig;
    rig.h.catalogue_url = rig.h.refusing.Url();
    auto form = rig.h.Open();
    bool busy = false;
    std::thread::id listed_on;
    rig.h.while_listing = [&] {
      listed_on = std::this_thread::get_id();  // the drive list is read off the window's thread
      busy = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
      QCoreApplication::postEvent(form.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
      QCoreApplication::postEvent(form.get(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
    };
    Click(*form, "NextButt");
    QVERIFY(busy);
    QVERIFY(listed_on != std::thread::id() && listed_on != std::this_thread::get_id());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCoreApplication::processEvents();
    QCOMPARE(ActivePage(form.get()), QString("TabSheet4"));
    QCOMPARE(Child<QPushButton>(form.get(), "NextButt")->text(), QString("Готово"));
    QCOMPARE(rig.h.terminated, 0);
  }
};

QTEST_MAIN(CheckStepTest)
#include "check_step_test.moc"
