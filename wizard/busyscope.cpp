#include "wizard/busyscope.h"

#include <QApplication>
#include <QEvent>
#include <QWindow>
#include <utility>

namespace wizard {

int BusyScope::depth_ = 0;
QList<QPointer<QWidget>> BusyScope::closing_;
QList<QPointer<QSocketNotifier>> BusyScope::held_back_;

namespace {

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::ContextMenu:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

// The top-level widget a close request is for: the widget itself, or the one whose native window
// got the close box's request.
QWidget* ClosingWindow(QObject* watched) {
  if (auto* widget = qobject_cast<QWidget*>(watched)) return widget->isWindow() ? widget : nullptr;
  if (auto* window = qobject_cast<QWindow*>(watched)) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->windowHandle() == window) return widget;
    }
  }
  return nullptr;
}

}  // namespace

BusyScope::BusyScope(std::function<void()> on_close) : on_close_(std::move(on_close)) {
  if (depth_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  qApp->installEventFilter(this);
}

BusyScope::~BusyScope() {
  const bool outermost = --depth_ == 0;
  if (outermost) {
    // Input that arrived while the step worked is read here and dropped by the filter.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QApplication::restoreOverrideCursor();
  }
  qApp->removeEventFilter(this);
  if (outermost) {
    // Enabled again, a notifier whose socket is still ready fires in the event loop's next turn.
    for (const QPointer<QSocketNotifier>& notifier : std::exchange(held_back_, {})) {
      if (notifier) notifier->setEnabled(true);
    }
    const QList<QPointer<QWidget>> closing = std::exchange(closing_, {});
    for (const QPointer<QWidget>& widget : closing) {
      if (widget) widget->close();
    }
  }
}

bool BusyScope::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close) {
    QWidget* window = ClosingWindow(watched);
    if (window == nullptr) return false;
    if (!closing_.contains(window)) closing_.append(window);
    event->ignore();
    if (on_close_) on_close_();
    return true;
  }
  if (event->type() == QEvent::SockAct || event->type() == QEvent::SockClose) {
    // Not every event dispatcher can leave notifiers out of a turn of the loop; a notifier is
    // disabled until the end of the step, so that its ready socket does not keep the loop spinning.
    auto* notifier = qobject_cast<QSocketNotifier*>(watched);
    if (notifier == nullptr) return false;
    notifier->setEnabled(false);
    if (!held_back_.contains(notifier)) held_back_.append(notifier);
    return true;
  }
  return IsUserInput(event->type());
}

}  // namespace wizard
