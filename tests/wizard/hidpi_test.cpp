// The page pictures at the screen's device pixel ratio: run at scale 1 and, through
// QT_SCALE_FACTOR, at 2 as on a 200% desktop.
#include <QImage>
#include <QTest>

#include "tests/wizard/wizard_fixture.h"

class HiDpiTest : public QObject {
  Q_OBJECT

 private slots:
  void pagePicturesAreDrawnAtTheScreensRatio() {
    WizardHarness h;
    auto form = h.Open();
    const qreal ratio = form->devicePixelRatioF();
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
      QCOMPARE(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    auto* pages = Child<QStackedWidget>(form.get(), "PageControl1");
    const char* pictures[] = {"Image8", "Image4", "Image2", "Image7", "Image1"};
    for (int i = 0; i < 5; ++i) {
      pages->setCurrentIndex(i);
      auto* picture = Child<QLabel>(form.get(), pictures[i]);
      const QPixmap pixmap = picture->pixmap();
      QCOMPARE(pixmap.devicePixelRatio(), ratio);
      QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(185, 269));
      QCOMPARE(pixmap.size(), QSize(qRound(185 * ratio), qRound(269 * ratio)));
      // On screen pixel for pixel as drawn (the lowest rows cut off): nothing scaled it.
      const QImage shown = picture->grab().toImage().convertToFormat(QImage::Format_RGB32);
      QCOMPARE(shown.devicePixelRatio(), ratio);
      const QImage drawn =
          pixmap.toImage().convertToFormat(QImage::Format_RGB32).copy(QRect(QPoint(0, 0), shown.size()));
      QVERIFY(shown == drawn);
    }
  }
};

QTEST_MAIN(HiDpiTest)
#include "hidpi_test.moc"
