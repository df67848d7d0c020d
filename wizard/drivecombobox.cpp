#include "wizard/drivecombobox.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "device/drivelist.h"

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::currentIndexChanged, this, [this] { setToolTip(currentText()); });
}

QString DriveComboBox::ShownText() const {
  if (currentIndex() < 0) return QString();
  QStyleOptionComboBox option;
  initStyleOption(&option);
  // The label is drawn a little inside the edit field: a few pixels are kept free at its end.
  const int available =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width() - 4;
  checkutils::DriveEntry entry;
  entry.text = currentText().toStdString();
  entry.root_text = currentData(kRootTextRole).toString().toStdString();
  const QFontMetrics metrics = fontMetrics();
  return QString::fromStdString(checkutils::FittedEntryText(
      entry, [&metrics](const std::string& text) { return metrics.horizontalAdvance(QString::fromStdString(text)); },
      available));
}

void DriveComboBox::showPopup() {
  // The open list as wide as its widest entry (plus the room of a scroll bar), never narrower than
  // the box; the window system keeps it on the screen.
  int widest = 0;
  const QFontMetrics metrics = view()->fontMetrics();
  for (int i = 0; i < count(); ++i) widest = qMax(widest, metrics.horizontalAdvance(itemText(i)));
  const int frame = 2 * view()->frameWidth() + 4 * metrics.averageCharWidth();
  const int scroll_bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view());
  view()->setMinimumWidth(qMax(width(), widest + frame + scroll_bar));
  QComboBox::showPopup();
}

void DriveComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  option.currentText = ShownText();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
