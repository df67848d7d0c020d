#include "wizard/framehints.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace wizard {

namespace {

constexpr Qt::WindowStates kRefused = Qt::WindowMaximized | Qt::WindowFullScreen;

class FixedFrame : public QObject {
 public:
  FixedFrame(QWidget* window, const QSize& size) : QObject(window), window_(window), size_(size) {
    window->installEventFilter(this);
    Follow(window->windowHandle());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_) {
      if (event->type() == QEvent::WinIdChange) Follow(window_->windowHandle());
      if (event->type() == QEvent::WindowStateChange && (window_->windowState() & kRefused)) {
        // Queued: the state change is still being handled; a minimised window stays minimised.
        QMetaObject::invokeMethod(
            this, [this] { window_->setWindowState(window_->windowState() & ~kRefused); }, Qt::QueuedConnection);
      }
    } else if (watched == handle_ && freed_ && event->type() == QEvent::WindowStateChange && event->spontaneous()) {
      // The compositor has applied a state without the refused ones, after one with them: the
      // window is at its own size again, and the fixed size may hold again.
      const auto* change = static_cast<QWindowStateChangeEvent*>(event);
      if ((change->oldState() & kRefused) && !(handle_->windowStates() & kRefused)) {
        freed_ = false;
        window_->setFixedSize(size_);
      }
    }
    return false;
  }

 private:
  // A Wayland compositor that maximises the window anyway (the hints are hints; weston does) wants
  // the next frame at the size it configured, and ends the connection otherwise. Between the
  // request and the state being left again the window may take that size; the toolkit applies the
  // compositor's size before it tells of the state, so the size is freed on the request itself.
  void Follow(QWindow* handle) {
    if (handle == nullptr || handle == handle_ || !QGuiApplication::platformName().startsWith("wayland")) return;
    handle_ = handle;
    handle_->installEventFilter(this);
    connect(handle_, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
      if ((state & kRefused) && !freed_) {
        freed_ = true;
        window_->setMinimumSize(0, 0);
        window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      }
    });
  }

  QWidget* window_;
  QSize size_;
  QWindow* handle_ = nullptr;
  bool freed_ = false;  // the fixed size is lifted while the compositor may have the window maximised
};

}  // namespace

void SetFixedDialogFrame(QWidget* window, const QSize& size) {
  window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint);
  window->setFixedSize(size);
  new FixedFrame(window, size);
}

}  // namespace wizard
