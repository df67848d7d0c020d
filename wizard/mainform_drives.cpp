// The device page's drive list: read off the window's thread, shown with the root kept beside each
// entry, and followed while the page shows, the chosen drive staying chosen.
#include <QComboBox>
#include <QPushButton>
#include <QStackedWidget>

#include "ui_mainform.h"
#include "wizard/drivechoice.h"
#include "wizard/drivewatcher.h"
#include "wizard/mainform.h"
#include "wizard/stepwait.h"

namespace {

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

void TMainForm::FillDriveList() {
  // The welcome step listed them off the window's thread: a drive can take seconds to answer.
  const std::vector<checkutils::DriveEntry>& drives = check_->drives();
  drives_->Adopt(drives);
  ShowDrives(drives);
  // The listing connected to the disk service, off the window's thread: its notices count from now.
  drives_->WatchDiskService(services_.disk_service);
}

void TMainForm::ShowDrives(const std::vector<checkutils::DriveEntry>& drives) {
  ui->ComboBox->clear();
  shown_drives_ = drives;
  for (const checkutils::DriveEntry& entry : drives) {
    // The text is only shown; what names the drive is kept beside it.
    ui->ComboBox->addItem(Q(entry.text), wizard::EntryKey(entry));
    ui->ComboBox->setItemData(ui->ComboBox->count() - 1, Q(entry.root_text), DriveComboBox::kRootTextRole);
    ui->ComboBox->setItemData(ui->ComboBox->count() - 1, Q(entry.text), Qt::ToolTipRole);
  }
  ui->ComboBox->setCurrentIndex(-1);
}

void TMainForm::DrivesChanged(const std::vector<checkutils::DriveEntry>& drives) {
  if (ActivePage() != ui->TabSheet1) return;
  QComboBox* list = ui->ComboBox;
  const int before = list->currentIndex();
  if (before < 0 || before >= static_cast<int>(shown_drives_.size())) {
    ShowDrives(drives);
    return;
  }
  const checkutils::DriveEntry chosen = shown_drives_[before];
  ShowDrives(drives);
  const int index = wizard::FindSameDrive(drives, chosen);
  list->setCurrentIndex(index);
  ui->NextButt->setEnabled(index >= 0);  // a drive that has gone takes its choice with it
}
