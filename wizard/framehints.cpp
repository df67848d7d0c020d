#include "wizard/framehints.h"

#include <QEvent>
#include <QMetaObject>
#include <QWidget>

namespace wizard {

namespace {

constexpr Qt::WindowStates kRefused = Qt::WindowMaximized | Qt::WindowFullScreen;

class FixedFrame : public QObject {
 public:
  explicit FixedFrame(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::WindowStateChange && (window_->windowState() & kRefused)) {
      // Queued: the state change is still being handled; a minimised window stays minimised.
      QMetaObject::invokeMethod(
          this, [this] { window_->setWindowState(window_->windowState() & ~kRefused); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QWidget* window_;
};

}  // namespace

void SetFixedDialogFrame(QWidget* window, const QSize& size) {
  window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint);
  window->setFixedSize(size);
  new FixedFrame(window);
}

}  // namespace wizard
