#include "wizard/artwork.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace wizard {

namespace {

// A folded paper map with a route and a pin: the program's emblem.
void DrawEmblem(QPainter& p, const QRectF& r) {
  const qreal w = r.width(), h = r.height();
  QPolygonF map;
  map << QPointF(r.left() + 0.08 * w, r.top() + 0.22 * h) << QPointF(r.left() + 0.36 * w, r.top() + 0.12 * h)
      << QPointF(r.left() + 0.64 * w, r.top() + 0.22 * h) << QPointF(r.left() + 0.92 * w, r.top() + 0.12 * h)
      << QPointF(r.left() + 0.92 * w, r.top() + 0.80 * h) << QPointF(r.left() + 0.64 * w, r.top() + 0.90 * h)
      << QPointF(r.left() + 0.36 * w, r.top() + 0.80 * h) << QPointF(r.left() + 0.08 * w, r.top() + 0.90 * h);
  p.setPen(QPen(QColor(30, 60, 90), qMax(1.0, w / 40)));
  p.setBrush(QColor(236, 242, 226));
  p.drawPolygon(map);
  p.setPen(QPen(QColor(150, 170, 150), qMax(1.0, w / 64)));
  p.drawLine(QPointF(r.left() + 0.36 * w, r.top() + 0.12 * h), QPointF(r.left() + 0.36 * w, r.top() + 0.80 * h));
  p.drawLine(QPointF(r.left() + 0.64 * w, r.top() + 0.22 * h), QPointF(r.left() + 0.64 * w, r.top() + 0.90 * h));
  QPainterPath route(QPointF(r.left() + 0.16 * w, r.top() + 0.78 * h));
  route.cubicTo(QPointF(r.left() + 0.40 * w, r.top() + 0.40 * h), QPointF(r.left() + 0.55 * w, r.top() + 0.85 * h),
                QPointF(r.left() + 0.74 * w, r.top() + 0.42 * h));
  p.setPen(QPen(QColor(210, 60, 40), qMax(1.0, w / 24), Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawPath(route);
  const QPointF pin(r.left() + 0.74 * w, r.top() + 0.34 * h);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(20, 110, 200));
  p.drawEllipse(pin, 0.10 * w, 0.10 * w);
  p.setBrush(Qt::white);
  p.drawEllipse(pin, 0.04 * w, 0.04 * w);
}

// The mark of each page: a greeting wave, a device, progress arrows, a tick, a warning sign.
void DrawPageMark(QPainter& p, int page, const QRectF& r) {
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = r.center();
  p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (page) {
    case 0: {  // welcome: a sun rising over hills
      p.drawArc(QRectF(c.x() - 30, c.y() - 20, 60, 60), 0, 180 * 16);
      for (int i = 0; i < 5; ++i)
        p.drawLine(QLineF::fromPolar(46, 20 + i * 35).translated(c.x(), c.y() + 10).p2(),
                   QLineF::fromPolar(56, 20 + i * 35).translated(c.x(), c.y() + 10).p2());
      break;
    }
    case 1: {  // device: a navigator with a screen
      p.drawRoundedRect(QRectF(c.x() - 40, c.y() - 28, 80, 56), 8, 8);
      p.setBrush(QColor(255, 255, 255, 90));
      p.drawRect(QRectF(c.x() - 28, c.y() - 18, 56, 36));
      break;
    }
    case 2: {  // progress: two arrows in a circle
      p.drawArc(QRectF(c.x() - 32, c.y() - 32, 64, 64), 30 * 16, 120 * 16);
      p.drawArc(QRectF(c.x() - 32, c.y() - 32, 64, 64), 210 * 16, 120 * 16);
      break;
    }
    case 3: {  // finished: a tick
      QPolygonF tick;
      tick << QPointF(c.x() - 30, c.y()) << QPointF(c.x() - 8, c.y() + 22) << QPointF(c.x() + 34, c.y() - 26);
      p.drawPolyline(tick);
      break;
    }
    default: {  // error: a warning triangle
      QPolygonF tri;
      tri << QPointF(c.x(), c.y() - 34) << QPointF(c.x() + 38, c.y() + 30) << QPointF(c.x() - 38, c.y() + 30);
      p.drawPolygon(tri);
      p.drawLine(QPointF(c.x(), c.y() - 12), QPointF(c.x(), c.y() + 10));
      p.drawPoint(QPointF(c.x(), c.y() + 21));
    }
  }
}

}  // namespace

QPixmap PagePicture(int page) {
  static const QColor tops[] = {QColor(32, 96, 160), QColor(24, 120, 120), QColor(48, 80, 150), QColor(40, 130, 70),
                                QColor(160, 60, 50)};
  const QColor top = tops[qBound(0, page, 4)];
  // Drawn at the screens' device pixel ratio (the highest of them), so that a HiDPI screen shows
  // it sharp instead of scaled up; the painter works in the picture's 185 x 269 logical pixels.
  const qreal ratio = qMax<qreal>(1.0, qApp->devicePixelRatio());
  QPixmap pixmap(QSize(qCeil(185 * ratio), qCeil(269 * ratio)));
  pixmap.setDevicePixelRatio(ratio);
  QPainter p(&pixmap);
  QLinearGradient sky(0, 0, 0, 269);
  sky.setColorAt(0, top);
  sky.setColorAt(1, top.darker(220));
  p.fillRect(QRectF(0, 0, 185, 269), sky);
  p.setRenderHint(QPainter::Antialiasing);
  // Contour lines of a landscape across the lower half.
  p.setPen(QPen(QColor(255, 255, 255, 40), 2));
  for (int i = 0; i < 6; ++i) {
    QPainterPath line(QPointF(0, 170 + i * 16));
    line.cubicTo(QPointF(60, 150 + i * 18), QPointF(120, 200 + i * 10), QPointF(185, 160 + i * 17));
    p.drawPath(line);
  }
  DrawPageMark(p, page, QRectF(20, 40, 145, 110));
  DrawEmblem(p, QRectF(112, 188, 64, 48));
  return pixmap;
}

QIcon WindowIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    DrawEmblem(p, QRectF(0, 0, size, size));
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace wizard
