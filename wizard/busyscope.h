// While a step of the check works the window shows a busy cursor and takes no input. Clicks and key
// presses made meanwhile are dropped rather than delivered after the step, where a second press of
// Next would land on the finish button. A request to close the window (its close box) is handed to
// the step at once, which stops its work, and the window closes when the step has ended; a socket
// notifier that fires meanwhile (a changed mount table, say) waits for the end of the step: nothing
// else of the program runs in the middle of a step.
#ifndef ULVENOR_WIZARD_BUSYSCOPE_H_
#define ULVENOR_WIZARD_BUSYSCOPE_H_

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <functional>

namespace wizard {

class BusyScope : public QObject {
 public:
  // `on_close` runs, on the window's thread, when a window is asked to close during the step.
  explicit BusyScope(std::function<void()> on_close = {});
  ~BusyScope() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> on_close_;
  static int depth_;                                   // scopes nest when the deferred step runs inside a step
  static QList<QPointer<QWidget>> closing_;            // windows asked to close meanwhile
  static QList<QPointer<QSocketNotifier>> held_back_;  // notifiers that fired meanwhile, disabled
};

}  // namespace wizard

#endif  // ULVENOR_WIZARD_BUSYSCOPE_H_
