// The window's services as the program uses them: the system's message boxes, drive list, temp
// folder, catalogue address, browser and pause.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <chrono>

#include "core/appname.h"
#include "core/runlog.h"
#include "device/drivelist.h"
#include "platform/drives/disk_service.h"
#include "platform/drives/drives.h"
#include "platform/files/files.h"
#include "platform/files/program_dir.h"
#include "platform/files/tempdir.h"
#include "wizard/centring.h"
#include "wizard/ending.h"
#include "wizard/mainform.h"
#include "wizard/qttranslation.h"
#include "wizard/stepwait.h"

namespace {

// The toolkit's Russian texts write the OK button in Latin letters; the system's boxes say "ОК".
// A translation installed just now has its language change still queued, which would write the
// toolkit's text again: it is delivered first.
void RussianOkButton(QMessageBox* box) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
  if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->setText("ОК");
}

QMessageBox::StandardButton SystemMessageBox(QWidget* parent, const QString& text, const QString& caption,
                                             QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
  // The text joins its lines with a lone CR, which the system's box shows as a line break.
  QString shown = text;
  shown.replace(QChar('\r'), QChar('\n'));
  wizard::InstallQtTranslation(*QCoreApplication::instance());  // its buttons speak Russian
  QMessageBox box(icon, caption, shown, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  if (buttons.testFlag(QMessageBox::Cancel)) box.setEscapeButton(QMessageBox::Cancel);
  RussianOkButton(&box);
  wizard::KeepCentred(&box);
  const auto answer = static_cast<QMessageBox::StandardButton>(box.exec());
  return buttons.testFlag(answer) ? answer : QMessageBox::Cancel;
}

void SystemErrorBox(QWidget* parent, const QString& message) {
  // Also shown while the wizard is still being created: centred on the screen, not on the hidden
  // window. The message quotes outside text (the parser's reason with the document's names, paths):
  // shown as text, never as markup.
  wizard::InstallQtTranslation(*QCoreApplication::instance());
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(AppName), message, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  RussianOkButton(&box);
  wizard::KeepCentred(&box);
  box.exec();
}

}  // namespace

TMainFormServices TMainFormServices::Defaults() {
  TMainFormServices s;
  s.log = core::RunLogOptions::FromSystem();
  s.program_dir = platform::ExecutableDir();
  if (!s.program_dir.empty()) s.data_dir = (s.program_dir / ULVENOR_DATA_FROM_BIN).lexically_normal();
  // No bus call before the window shows: the first listing, off the window's thread, connects.
  s.disk_service = std::make_shared<platform::DiskService>(platform::DiskService::Start::kLater);
  // The drives' own probes go through a helper process too: no thread of the wizard waits on a drive.
  platform::AbandonableOptions probes;
  probes.deadline = platform::DriveSources{}.probe_deadline;
  s.list_drives = [service = s.disk_service,
                   door = std::shared_ptr<platform::FileSource>(platform::FileSource::Abandonable(std::move(probes)))] {
    platform::DriveSources sources;
    sources.probe_files = door.get();
    return checkutils::ListDriveEntries(service.get(), sources);
  };
  s.mount_volume = platform::MountVolumeUnlessStopped;
  s.open_drive_files = [](std::function<bool()> stopped, updatelist::LogFn log) {
    // The drive is read by a helper process that a stop or a drive that stops answering abandons.
    platform::AbandonableOptions options;
    options.stopped = std::move(stopped);
    options.log = std::move(log);
    return platform::FileSource::Abandonable(std::move(options));
  };
  s.temp_dir = platform::TempDir;
  s.catalogue_url = updatelist::UpdateListUrl();
  s.open_link = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  s.message_box = SystemMessageBox;
  s.show_error = SystemErrorBox;
  s.terminate = [] { QCoreApplication::exit(0); };
  s.pause = [] { wizard::PaintingPause(std::chrono::milliseconds(1000)); };
  s.end_soon = wizard::EndSoon;
  return s;
}
