#include "wizard/artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QtMath>
#include <algorithm>

namespace wizard {

namespace {

// One PNG of the icon, decoded once per run. The format is named and not guessed: guessing loads
// every image format plugin, which costs the start-up more than the decoding itself.
QPixmap IconPixmap(int size) {
  const QString file = QString(":/icons/%1x%1/apps/" ULVENOR_APP_ID ".png").arg(size);
  QPixmap pixmap;
  if (QPixmapCache::find(file, &pixmap)) return pixmap;
  QImageReader reader(file, "png");
  reader.setAutoDetectImageFormat(false);
  pixmap = QPixmap::fromImage(reader.read());
  QPixmapCache::insert(file, pixmap);
  return pixmap;
}

// The sizes of the icon's PNGs in the resource (rendered from its SVG source at build time, one
// folder "<size>x<size>" each; see CMakeLists.txt), smallest first.
QList<int> IconSizes() {
  QList<int> sizes;
  for (const QString& folder : QDir(":/icons").entryList(QDir::Dirs)) sizes << folder.section('x', 0, 0).toInt();
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// The program's emblem, 48 x 48 logical pixels at `top_left`, from the icon's PNG that is nearest
// above its size in device pixels.
void DrawEmblem(QPainter& p, const QPointF& top_left, qreal ratio) {
  const QList<int> sizes = IconSizes();
  if (sizes.isEmpty()) return;
  const int wanted = qCeil(48 * ratio);
  int size = sizes.last();
  for (int s : sizes) {
    if (s >= wanted) {
      size = s;
      break;
    }
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawPixmap(QRectF(top_left, QSizeF(48, 48)), IconPixmap(size), QRectF(0, 0, size, size));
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
  DrawEmblem(p, QPointF(120, 188), ratio);
  return pixmap;
}

QIcon WindowIcon() {
  // The sizes a title bar and a task switcher show; each is decoded at start, so the larger ones
  // stay out (the desktop takes those from the installed icon theme).
  QIcon icon;
  for (int size : IconSizes()) {
    if (size <= 64) icon.addPixmap(IconPixmap(size));
  }
  return icon;
}

}  // namespace wizard
