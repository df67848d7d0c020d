#include "wizard/centring.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace wizard {

namespace {

class Centring : public QObject {
 public:
  explicit Centring(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_->windowHandle()) {
      // The native window is exposed once it is mapped inside its frame: the frame's size is known
      // by then, and the widget gets no event of its own when only the frame changed.
      if (event->type() == QEvent::Expose && window_->isVisible() && Changed()) Centre();
      return false;  // Centre may have stopped the watch: nothing of this object is used after it
    }
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::Show:  // sent before the window is mapped: no jump on screen
        if (shown_) break;
        shown_ = true;
        if (QWindow* native = window_->windowHandle(); native != nullptr) {
          native->installEventFilter(this);
          watched_native_ = native;
        }
        Centre();
        break;
      case QEvent::Hide:
        // Minimised, on another desktop, or hidden: from now on the window stays where the user,
        // or the window manager, puts it; shown again it is not centred anew.
        if (shown_) Stop();
        break;
      case QEvent::Move:
      case QEvent::Resize:
        if (window_->isVisible() && Changed()) Centre();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // Asked of the native window: the widget's own frame geometry is cached and may miss a frame
  // the window manager added later.
  QMargins Margins() const {
    const QWindow* native = window_->windowHandle();
    return native != nullptr ? native->frameMargins() : QMargins();
  }

  void Stop() {
    window_->removeEventFilter(this);
    if (watched_native_ != nullptr) watched_native_->removeEventFilter(this);
    watched_native_ = nullptr;
  }

  bool Changed() const { return Margins() != applied_margins_ || window_->size() != applied_size_; }

  void Centre() {
    QScreen* screen = window_->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    applied_margins_ = Margins();
    applied_size_ = window_->size();
    const QPoint frame = CentredFramePosition(screen->availableGeometry(), window_->size().grownBy(applied_margins_));
    // The client's own position: move() would add the widget's cached frame, which may be stale.
    window_->setGeometry(QRect(frame + QPoint(applied_margins_.left(), applied_margins_.top()), window_->size()));
    // Centred with the window manager's own frame: the window is placed. A frame that changes later
    // (the user takes the title bar away, a theme changes) moves nothing the user may have moved.
    if (!applied_margins_.isNull() && window_->windowHandle() != nullptr && window_->windowHandle()->isExposed()) {
      Stop();
    }
  }

  QWidget* window_;
  QWindow* watched_native_ = nullptr;
  bool shown_ = false;
  // What the last centring saw: a change of either (the real frame, the final layout) centres anew.
  QMargins applied_margins_;
  QSize applied_size_;
};

}  // namespace

QPoint CentredFramePosition(const QRect& available, const QSize& frame) {
  // On a screen too small for it, the title bar stays reachable: never above or left of the area.
  return QPoint(available.x() + qMax(0, (available.width() - frame.width()) / 2),
                available.y() + qMax(0, (available.height() - frame.height()) / 2));
}

void KeepCentred(QWidget* window) {
  if (QGuiApplication::platformName().startsWith("wayland")) return;
  new Centring(window);
}

}  // namespace wizard
