// How a step waits: the work runs off the window's thread while the window's event loop turns, and
// nothing else of the program (a socket notifier) runs in the middle of the step.
#include "wizard/stepwait.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "wizard/busyscope.h"

class StepWaitTest : public QObject {
  Q_OBJECT

 private slots:
  // A notifier whose socket is ready all along does not fire while timers on the window's thread
  // (the stand-in for painting) do; it fires once the step is over.
  void socketNotifiersWaitForTheEndOfTheStep() {
    auto busy = std::make_unique<wizard::BusyScope>();
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    QCOMPARE(::write(fds[1], "x", 1), ssize_t{1});
    QSocketNotifier notifier(fds[0], QSocketNotifier::Read);
    int activations = 0;
    connect(&notifier, &QSocketNotifier::activated, [&] {
      ++activations;
      notifier.setEnabled(false);
    });
    std::promise<void> turned;
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] {
      if (++ticks == 3) turned.set_value();
    });
    timer.start(0);
    const std::thread::id window_thread = std::this_thread::get_id();
    std::thread::id work_thread;

    wizard::RunOffThread([&] {
      work_thread = std::this_thread::get_id();
      turned.get_future().wait();
    });
    timer.stop();

    QVERIFY(work_thread != window_thread);
    QVERIFY(ticks >= 3);
    QCOMPARE(activations, 0);
    busy.reset();
    QTRY_COMPARE_WITH_TIMEOUT(activations, 1, 30000);
    ::close(fds[0]);
    ::close(fds[1]);
  }

  // What the work hands to the window's thread arrives, in order, before the wait returns.
  void queuedCallsArriveBeforeTheWaitEnds() {
    std::vector<int> seen;
    wizard::RunOffThread([&] {
      for (int i = 0; i < 100; ++i) QMetaObject::invokeMethod(this, [&seen, i] { seen.push_back(i); });
    });
    QCOMPARE(seen.size(), size_t{100});
    for (int i = 0; i < 100; ++i) QCOMPARE(seen[static_cast<size_t>(i)], i);
  }

  void errorsOfTheWorkReachTheCaller() {
    bool caught = false;
    try {
      wizard::RunOffThread([] { throw std::runtime_error("drive gone"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "drive gone";
    }
    QVERIFY(caught);
  }
};

QTEST_MAIN(StepWaitTest)
#include "stepwait_test.moc"
