#include "wizard/busyscope.h"

#include <QApplication>
#include <QEvent>

namespace wizard {

int BusyScope::depth_ = 0;

namespace {

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
      return true;
    default:
      return false;
  }
}

}  // namespace

BusyScope::BusyScope() {
  if (depth_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  qApp->installEventFilter(this);
}

BusyScope::~BusyScope() {
  if (--depth_ == 0) {
    // Input that arrived while the step worked is read here and dropped by the filter.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QApplication::restoreOverrideCursor();
  }
  qApp->removeEventFilter(this);
}

bool BusyScope::eventFilter(QObject*, QEvent* event) { return IsUserInput(event->type()); }

}  // namespace wizard
