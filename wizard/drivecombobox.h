// The device page's drive list box. Closed, it shows the chosen entry fitted to the box so that the
// label stays visible (the root gives way in its middle); open, its list shows every entry whole,
// wider than the box where needed; an entry's whole text is also its tooltip.
#ifndef ULVENOR_WIZARD_DRIVECOMBOBOX_H_
#define ULVENOR_WIZARD_DRIVECOMBOBOX_H_

#include <QComboBox>

class DriveComboBox : public QComboBox {
  Q_OBJECT

 public:
  // Item data: the root's shown text, the start of the entry's text (see checkutils::DriveEntry).
  static constexpr int kRootTextRole = Qt::UserRole + 1;

  explicit DriveComboBox(QWidget* parent = nullptr);

  // What the closed box shows of the current entry.
  QString ShownText() const;
  void showPopup() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

#endif  // ULVENOR_WIZARD_DRIVECOMBOBOX_H_
