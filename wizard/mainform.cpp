#include "wizard/mainform.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocumentFragment>
#include <exception>
#include <iterator>
#include <new>
#include <utility>

#include "common/error.h"
#include "core/check.h"
#include "core/drive_notes.h"
#include "core/ending.h"
#include "core/links.h"
#include "core/welcometext.h"
#include "device/checkutils.h"
#include "platform/drives/disk_service.h"
#include "platform/drives/drives.h"
#include "platform/process/stdio.h"
#include "ui_mainform.h"
#include "wizard/artwork.h"
#include "wizard/busyscope.h"
#include "wizard/centring.h"
#include "wizard/drivewatcher.h"
#include "wizard/ending.h"
#include "wizard/framehints.h"
#include "wizard/stepwait.h"
#include "wizard/welcomememo.h"
#include "wizard/windowfont.h"

int32_t ResultKind = 0;
QString ResultText;

namespace {

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// The log's lines for a step that a stop or a lack of memory ended.
constexpr char kClosedReason[] = "Stopped: the window was closed.";

// What a screen reader reads for a button: its caption without the arrows ("< Назад" is "Назад").
QString SpokenCaption(QString caption) {
  caption.remove(QChar('<')).remove(QChar('>'));
  return caption.trimmed();
}

}  // namespace

TMainForm::TMainForm(TMainFormServices services, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TMainForm>()), services_(std::move(services)) {
  ui->setupUi(this);
  wizard::SetFixedDialogFrame(this, QSize(523, 337));
  wizard::KeepCentred(this);
  // Pages of 513 x 248 inside the page control's border, as with a hidden tab strip.
  ui->PageControl1->setContentsMargins(4, 16, 4, 15);
  setWindowIcon(wizard::WindowIcon());
  setFont(wizard::WindowFont());
  // A page's picture is painted when the page is first made active, not all five at start.
  connect(ui->PageControl1, &QStackedWidget::currentChanged, this, &TMainForm::PaintPagePicture);
  PaintPagePicture(ui->PageControl1->currentIndex());
  FitLabels();
  ui->BackButt->setAccessibleName(SpokenCaption(ui->BackButt->text()));
  SetNextCaption(ui->NextButt->text());

  connect(ui->NextButt, &QPushButton::clicked, this, [this] { Guarded([this] { NextButtClick(); }); });
  connect(ui->BackButt, &QPushButton::clicked, this, [this] { Guarded([this] { BackButtClick(); }); });
  connect(ui->Button4, &QPushButton::clicked, ui->CancelAct, &QAction::trigger);
  connect(ui->CancelAct, &QAction::triggered, this, [this] { Guarded([this] { CancelActExecute(); }); });
  connect(ui->ExitAct, &QAction::triggered, this, &TMainForm::ExitActExecute);
  connect(ui->Action1, &QAction::triggered, this, &TMainForm::Action1Execute);
  connect(ui->ComboBox, &QComboBox::activated, this, &TMainForm::ComboBoxChange);
  connect(ui->JvHTLabel1, &QLabel::linkActivated, this, &TMainForm::LinkActivated);
  // A button that disables itself under the focus (Back on the first page, Next on the device page,
  // Cancel on a result page) makes the toolkit pass the focus on to the next button, often Cancel,
  // where the next Enter would ask to cancel. The focus goes where Enter means Next instead.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) {
    auto* button = qobject_cast<QAbstractButton*>(old);
    // Once the handler that disabled it is done: Back enables Next only after disabling itself.
    if (button != nullptr && !button->isEnabled() && button->window() == this) {
      QMetaObject::invokeMethod(
          this, [this] { FocusWhereEnterMeansNext(); }, Qt::QueuedConnection);
    }
  });

  drives_ = new wizard::DriveWatcher(services_.list_drives, services_.mount_table, services_.drive_poll_ms, this);
  drives_->setObjectName("DriveWatcher");
  connect(drives_, &wizard::DriveWatcher::changed, this, &TMainForm::DrivesChanged);
  connect(drives_, &wizard::DriveWatcher::failed, this, [this](const QString& message) {
    if (services_.show_error) services_.show_error(this, message);
  });
  drives_->WatchDiskService(services_.disk_service);

  FormCreate();
}

TMainForm::~TMainForm() {
  FormDestroy();
  wizard::LeaveEndingWindow(this);
}

// ---- Life of the window ------------------------------------------------------------------------

void TMainForm::FormCreate() {
  LogFile_.OpenLog(services_.log);
  WriteLog(core::StartLine());
  wizard::SetEndingWindow(this);  // a stop from now on gets its last lines into this log
  PageHistory_.clear();
  InitMapNames();
  check_ = std::make_unique<core::CheckSequence>(CheckPartiesOf());
  // The page control has no tab strip: pages change only through the handlers below.
  SetActivePage(ui->TabSheet0);
  ui->Memo2->clear();
  LoadWelcomeText();
}

void TMainForm::LoadWelcomeText() {
  std::filesystem::path file = services_.program_dir / core::kWelcomeFileName;
  if (!checkutils::PathExists(file) && !services_.data_dir.empty()) file = services_.data_dir / core::kWelcomeFileName;
  if (!checkutils::PathExists(file)) {
    ui->Memo2->appendPlainText(Q(core::kDefaultWelcomeText));
    return;
  }
  std::vector<std::string> lines;
  std::string error;
  if (!core::LoadTextFile(file, services_.log.codeset, &lines, &error)) {
    // As an error escaping the window's creation: reported, and the window opens with an empty memo.
    if (services_.show_error) services_.show_error(this, Q(error));
    return;
  }
  QStringList text;
  for (const std::string& line : lines) text << Q(line);
  wizard::SetWelcomeText(ui->Memo2, text.join('\n'));
}

void TMainForm::PaintPagePicture(int page) {
  QLabel* const pictures[] = {ui->Image8, ui->Image4, ui->Image2, ui->Image7, ui->Image1};
  if (page < 0 || page >= static_cast<int>(std::size(pictures))) return;
  if (pictures[page]->pixmap().isNull()) pictures[page]->setPixmap(wizard::PagePicture(page));
}

void TMainForm::FitLabels() {
  for (QLabel* label : findChildren<QLabel*>()) {
    const QString mode = label->property("autoSize").toString();
    if (mode == "height") {
      label->resize(label->width(), label->heightForWidth(label->width()));
    } else if (mode == "both") {
      label->adjustSize();
    }
  }
}

void TMainForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TMainForm::FormShow() {
  PageHistory_.clear();
  ui->BackButt->setEnabled(false);
  SetNextCaption("Далее >");
  SetActivePage(ui->TabSheet0);
}

void TMainForm::EndAtExit(const std::string& reason) {
  stop_.Stop(reason);
  const bool settled = wizard::StopRunningWorkWithin(core::kStopGrace) && !drives_->ListingInFlight();
  // The lines the worker logged are still queued for this window: the event loop will not run again.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  FormDestroy();
  if (!settled) platform::EndProcessNow(1);  // the exit handlers must not run beside the worker
}

void TMainForm::FormDestroy() {
  PageHistory_.clear();
  LastWords();
}

void TMainForm::LastWords(std::chrono::milliseconds limit) {
  LogFile_.CloseWithLines(
      [this] {
        // A stop between steps (the pause, a page, the start) has its reason in the log too.
        std::vector<std::string> lines;
        std::string reason;
        if (stop_.ClaimReasonLine(&reason)) lines.push_back(reason);
        lines.emplace_back(core::kClosingLine);
        return lines;
      },
      limit);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  // No button answers Esc, whatever modifiers are held (AltGr and the keypad flag included): the
  // dialog's own Esc handling ignores those modifiers and would close the wizard without a question.
  if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Cancel)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TMainForm::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const wizard::StepStopped&) {
    // The step was stopped: the program is ending.
  } catch (const std::exception& e) {
    if (services_.show_error) services_.show_error(this, QString::fromUtf8(e.what()));
  }
}

// ---- Navigation --------------------------------------------------------------------------------

void TMainForm::SetNextCaption(const QString& caption) {
  ui->NextButt->setText(caption);
  ui->NextButt->setAccessibleName(SpokenCaption(caption));
}

QWidget* TMainForm::ActivePage() const { return ui->PageControl1->currentWidget(); }

void TMainForm::SetActivePage(QWidget* page) {
  ui->PageControl1->setCurrentWidget(page);
  drives_->SetActive(page == ui->TabSheet1);
}

void TMainForm::NextButtClick() {
  if (ui->NextButt->text() == "Готово") {
    SetNextCaption("----");
    ui->ExitAct->trigger();
    return;
  }
  PageHistory_.append(ActivePage());
  ui->BackButt->setEnabled(true);

  QWidget* page = ActivePage();
  if (page == ui->TabSheet0) {
    WelcomeStep();
  } else if (page == ui->TabSheet1) {
    DeviceStep();
  } else if (page == ui->TabSheet2) {
    ProgressStep();
  }

  page = ActivePage();  // the step may have moved on
  if (page == ui->TabSheet3 || page == ui->TabSheet4) SetNextCaption("Готово");
}

void TMainForm::FocusWhereEnterMeansNext() {
  if (ActivePage() == ui->TabSheet1 && !ui->NextButt->isEnabled()) {
    // The arrows choose a drive there, and Enter then presses Next.
    ui->ComboBox->setFocus();
  } else if (ui->NextButt->isEnabled()) {
    ui->NextButt->setFocus();
  }
}

void TMainForm::BackButtClick() {
  if (PageHistory_.isEmpty()) return;
  SetActivePage(PageHistory_.takeLast());
  ui->BackButt->setEnabled(!PageHistory_.isEmpty());
  SetNextCaption("Далее >");
  ui->NextButt->setEnabled(true);
}

void TMainForm::CancelActExecute() {
  const QString text =
      QString("Вы уверены, что хотите отменить поиск обновлений") + QChar('\r') + QString("и закрыть приложение?");
  if (services_.message_box(this, text, "Внимание!", QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel) ==
      QMessageBox::Ok) {
    WriteLog("Отменено пользователем!");
    ui->ExitAct->trigger();
  }
}

void TMainForm::ExitActExecute() {
  if (services_.terminate) services_.terminate();
}

void TMainForm::ComboBoxChange(int index) {
  if (index != -1) ui->NextButt->setEnabled(true);
}

// ---- Operations --------------------------------------------------------------------------------

void TMainForm::WriteLog(const std::string& message) {
  try {
    LogFile_.WriteLog(message);
  } catch (...) {
    // Out of memory for the line: the line is lost, the log and the check go on.
  }
}

void TMainForm::StopFromAnyThread(const std::string& reason) { stop_.Stop(reason); }

void TMainForm::StopByCloseBox() {
  stop_.Stop(kClosedReason);
  if (services_.end_soon) services_.end_soon(0);
}

void TMainForm::SetStatus(const QString& text) { ui->Status->setText(text); }

bool TMainForm::InitMapNames() {
  MapSettings_.PromMapName = "gmapprom.img";
  MapSettings_.SuppMapName = "gmapsupp.img";
  MapSettings_.MaxMapSize = 4294967296LL;
  return true;
}

// The check's steps run off the window's thread; what they log or show reaches the window through
// queued calls, in order (a direct call when already on the window's thread).

updatelist::LogFn TMainForm::LogFromAnyThread() {
  return [this](const std::string& line) {
    try {
      QMetaObject::invokeMethod(this, [this, line] { WriteLog(line); });
    } catch (...) {
      // Out of memory for the line: it is lost; the step goes on.
    }
  };
}

core::CheckParties TMainForm::CheckPartiesOf() {
  core::CheckParties parties;
  parties.list_drives = [this](std::vector<std::filesystem::path>*) { return drives_->ListNow(); };
  if (services_.disk_service) {
    parties.listing_note = [service = services_.disk_service] { return service->note(); };
  }
  parties.temp_dir = services_.temp_dir;
  parties.download = core::Downloader(services_.download_timeouts, &stop_);
  if (services_.mount_volume) {
    parties.mount = [this](const platform::RemovableVolume& volume, std::filesystem::path* point, std::string* error) {
      return services_.mount_volume(volume, point, error, [this] { return stop_.Stopped(); });
    };
  }
  if (services_.open_drive_files) {
    drive_files_ = services_.open_drive_files([this] { return stop_.Stopped(); }, LogFromAnyThread());
  }
  parties.drive_files = drive_files_.get();
  parties.log = LogFromAnyThread();
  parties.stop = &stop_;
  parties.set_status = [this](const std::string& text) {
    QMetaObject::invokeMethod(this, [this, shown = Q(text)] { SetStatus(shown); });
  };
  parties.map_settings = MapSettings_;
  return parties;
}

void TMainForm::ShowResultState() {
  ResultKind = check_->ResultKind();
  ResultText = Q(check_->ResultText());
}

// ---- The check, page by page -------------------------------------------------------------------

void TMainForm::WelcomeStep() {
  wizard::BusyScope busy([this] { StopByCloseBox(); });
  core::CheckState state = core::CheckState::kStopped;
  std::exception_ptr malformed;
  try {
    wizard::RunOffThread(
        [&] {
          try {
            state = check_->Welcome(services_.catalogue_url);
          } catch (const ulvenor::Error&) {
            malformed = std::current_exception();  // after the drive list is shown
          }
        },
        &stop_);
  } catch (const wizard::StepStopped&) {
    FillDriveList();
    throw;
  }
  FillDriveList();  // rebuilt whatever the catalogue's outcome
  if (malformed) std::rethrow_exception(malformed);
  if (state == core::CheckState::kChooseDrive) {
    ui->NextButt->setEnabled(false);
    SetActivePage(ui->TabSheet1);
    FocusWhereEnterMeansNext();  // wherever the focus was: the page is new
    return;
  }
  ShowResultState();
  SetActivePage(ui->TabSheet2);
  ui->Action1->trigger();
}

void TMainForm::DeviceStep() {
  wizard::BusyScope busy([this] { StopByCloseBox(); });
  const int chosen = ui->ComboBox->currentIndex();
  const checkutils::DriveEntry entry =
      chosen >= 0 && chosen < static_cast<int>(shown_drives_.size()) ? shown_drives_[chosen] : checkutils::DriveEntry{};
  ui->NextButt->setEnabled(false);
  ui->BackButt->setEnabled(false);
  SetActivePage(ui->TabSheet2);
  repaint();  // the progress page shows while the device is read
  wizard::RunOffThread([&] { check_->Device({entry}); }, &stop_);
  ShowResultState();
  ui->Action1->trigger();
}

void TMainForm::Action1Execute() {
  try {
    wizard::ThrowIfStopped(&stop_);
    repaint();  // the user sees the progress page and its status text during the pause
    if (services_.pause) services_.pause();
    wizard::ThrowIfStopped(&stop_);
    NextButtClick();
  } catch (const wizard::StepStopped&) {
    // Stopped during the pause: no result page, no result line; the program is ending.
  }
}

void TMainForm::ProgressStep() {
  ui->NextButt->setEnabled(true);
  ui->BackButt->setEnabled(false);
  ui->Button4->setEnabled(false);
  if (ResultKind == 0) {
    SetActivePage(ui->TabSheet4);
    ui->ErrorDescript->setText(ResultText);
    // Under the no-maps message, which stays as it is: why a drive was not searched, when one was not.
    QStringList notes;
    if (ResultText == Q(core::kNoMapsMessage)) {
      for (const std::string& note : core::NotSearchedNotes(check_->searches())) notes << Q(note);
    }
    ui->DriveNotes->setText(notes.join('\n'));
    check_->Finish();  // the result line
  } else if (ResultKind == 1) {
    SetActivePage(ui->TabSheet3);
    check_->Finish();
    ui->JvHTLabel1->setText(ResultText);
    // Read out as the text it shows, without its markup.
    ui->JvHTLabel1->setAccessibleDescription(QTextDocumentFragment::fromHtml(ResultText).toPlainText());
  }
}

void TMainForm::LinkActivated(const QString& link) {
  // The report shows only links of the link rule; the target is tested again at the door, so that
  // nothing else ever reaches the browser.
  const std::string target = core::LinkAddress(link.toStdString());
  if (core::IsOpenableLink(target) && services_.open_link) services_.open_link(QUrl(Q(target)));
}
