// While a step of the check works the window shows a busy cursor and takes no input. Clicks and key
// presses made meanwhile are dropped rather than delivered after the step, where a second press of
// Next would land on the finish button.
#ifndef ULVENOR_WIZARD_BUSYSCOPE_H_
#define ULVENOR_WIZARD_BUSYSCOPE_H_

#include <QObject>

namespace wizard {

class BusyScope : public QObject {
 public:
  BusyScope();
  ~BusyScope() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static int depth_;  // scopes nest when the deferred step runs inside a step
};

}  // namespace wizard

#endif  // ULVENOR_WIZARD_BUSYSCOPE_H_
