// The wizard window: five pages without tabs above Back, Next and Cancel; the check runs page by
// page inside the Next button's handler.
#ifndef ULVENOR_WIZARD_MAINFORM_H_
#define ULVENOR_WIZARD_MAINFORM_H_

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/download.h"
#include "catalogue/logfn.h"
#include "catalogue/updatelist.h"
#include "core/check_sequence.h"
#include "core/runlog.h"
#include "device/drivelist.h"
#include "device/locator.h"

namespace Ui {
class TMainForm;
}
namespace wizard {
class DriveWatcher;
}

// Result state of the check: 0 with a plain message, 1 with the HTML report.
extern int32_t ResultKind;
extern QString ResultText;

// What the window takes from outside. Defaults() gives the real ones; tests replace some.
struct TMainFormServices {
  core::RunLogOptions log;
  std::filesystem::path program_dir;  // where "license.txt" is looked for first
  std::filesystem::path data_dir;     // then here: <prefix>/share/ulvenor for an installed program
  std::function<std::vector<checkutils::DriveEntry>()> list_drives;
  // Watched while the device page is shown (wizard/drivewatcher.h): the drive list follows each
  // mount and unmount.
  std::filesystem::path mount_table = "/proc/self/mountinfo";
  // An MTP device that gvfs shows changes no mount, so while the device page is shown the list is
  // also read again at this interval (and rebuilt only when it differs). 0: never.
  int drive_poll_ms = 2000;
  // The desktop's disk service: while the device page is shown its notices rebuild the list too.
  std::shared_ptr<platform::DiskService> disk_service;
  // Mounts a file system that the list shows unmounted, when the user goes on with it (off the
  // window's thread): the service's mount point, or false and the reason.
  // given up at once when `stopped` answers true.
  std::function<bool(const platform::RemovableVolume&, std::filesystem::path*, std::string*,
                     const std::function<bool()>& stopped)>
      mount_volume;
  // How the drives are read: a file source made for the window, whose calls a stop (`stopped`)
  // gives up at once and whose own failures (a helper process that died) go to `log`, from any
  // thread; empty: the machine's own file system.
  std::function<std::unique_ptr<platform::FileSource>(std::function<bool()> stopped, updatelist::LogFn log)>
      open_drive_files;
  std::function<std::string()> temp_dir;  // ends with a separator
  std::string catalogue_url;
  updatelist::DownloadTimeouts download_timeouts;
  std::function<void(const QUrl&)> open_link;
  // Shows a question with these buttons and this icon; answers the button chosen, Cancel when the
  // box is closed otherwise (Esc).
  std::function<QMessageBox::StandardButton(QWidget* parent, const QString& text, const QString& caption,
                                            QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)>
      message_box;
  // Reports an error that escaped a handler; the program goes on.
  std::function<void(QWidget* parent, const QString& message)> show_error;
  std::function<void()> terminate;  // ends the message loop
  // The pause before the result page: one second in the program, the window painting meanwhile;
  // tests shorten it and look at the window meanwhile.
  std::function<void()> pause;
  // A stop that ends the program (the close box during a step): the process ends with this exit
  // code within a second whatever the step waits on (wizard::EndSoon). Empty: the program's own way
  // out only.
  std::function<void(int exit_code)> end_soon;

  static TMainFormServices Defaults();
};

class TMainForm : public QDialog {
  Q_OBJECT

 public:
  explicit TMainForm(TMainFormServices services = TMainFormServices::Defaults(), QWidget* parent = nullptr);
  ~TMainForm() override;

  // Operations other parts of the check use.
  void WriteLog(const std::string& message);
  void SetStatus(const QString& text);
  bool InitMapNames();
  // Shows the drives the welcome step listed, none chosen.
  void FillDriveList();

  const QList<QWidget*>& PageHistory() const { return PageHistory_; }
  const std::vector<updatelist::TUpdateRec>& UpdateList() const { return check_->UpdateList(); }
  const checkutils::MapFileSettings& MapSettings() const { return MapSettings_; }
  const core::RunLog& LogFile() const { return LogFile_; }

  // Stops the running step at once (its download, search or parse), from any thread: the step ends
  // without a result and adds no line of its own to the log; later steps do not start. `reason`
  // goes into the log as a stopped download's message.
  void StopFromAnyThread(const std::string& reason);
  bool Stopped() const { return stop_.Stopped(); }
  // For an exit that does not return to the event loop (the display has gone away): stops the
  // running step and writes the log's last lines; when the step's worker or the drive listing has
  // not ended within the stop's grace (it waits on a device, the bus or the network), the process
  // ends at once with 1.
  void EndAtExit(const std::string& reason);
  // The stop's reason (when stopped and not yet logged), the closing line, the log closed. Once,
  // from any thread; given up on when another thread holds the log for longer than `limit`.
  void LastWords(std::chrono::milliseconds limit = std::chrono::hours(24));
  // Writes out the log's complete lines, for a process that ends at once.
  void WriteOutLog(std::chrono::milliseconds limit) { LogFile_.WriteOutWithin(limit); }

 public slots:
  void NextButtClick();
  void BackButtClick();
  void CancelActExecute();
  void ExitActExecute();
  void ComboBoxChange(int index);
  void Action1Execute();
  // The drive watcher listed something new: on the device page the list shows it, the chosen drive
  // staying chosen while it is still there.
  void DrivesChanged(const std::vector<checkutils::DriveEntry>& drives);

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void LoadWelcomeText();
  void FitLabels();
  void PaintPagePicture(int page);
  void SetActivePage(QWidget* page);
  // The focus to the widget where Enter means Next on the page shown: Next itself, or on the device
  // page while Next waits for a drive, the drive list.
  void FocusWhereEnterMeansNext();
  void SetNextCaption(const QString& caption);  // the caption, and the name a screen reader reads
  QWidget* ActivePage() const;

  // WriteLog for work that runs off the window's thread.
  updatelist::LogFn LogFromAnyThread();
  // The check's outside parties as this window has them.
  core::CheckParties CheckPartiesOf();
  // ResultKind and ResultText as the check has set them.
  void ShowResultState();

  // The close box during a step: the step stops, and the program ends within a second.
  void StopByCloseBox();
  void WelcomeStep();
  void DeviceStep();
  void ProgressStep();

  // Runs a handler as the event loop's guard would: an error that escapes it is shown, and the
  // program goes on.
  void Guarded(const std::function<void()>& handler);
  void LinkActivated(const QString& link);

  void ShowDrives(const std::vector<checkutils::DriveEntry>& drives);

  std::unique_ptr<Ui::TMainForm> ui;
  TMainFormServices services_;
  core::RunLog LogFile_;
  checkutils::MapFileSettings MapSettings_;
  // The check this window presents, step by step; made with the window.
  std::unique_ptr<platform::FileSource> drive_files_;  // before check_, which reads through it
  std::unique_ptr<core::CheckSequence> check_;
  QList<QWidget*> PageHistory_;
  bool shown_ = false;
  wizard::DriveWatcher* drives_ = nullptr;
  std::vector<checkutils::DriveEntry> shown_drives_;  // as the list shows them
  // One for the program's life: once the close box, a signal or the display has stopped a step,
  // nothing starts again.
  updatelist::DownloadStop stop_;
};

#endif  // ULVENOR_WIZARD_MAINFORM_H_
