// The wizard window itself, driven offscreen: its components, its boxes and the navigation rules
// that hold between clicks.
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <utility>

#include "tests/wizard/wizard_fixture.h"
#include "wizard/centring.h"
#include "wizard/qttranslation.h"

class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    ResultKind = 0;
    ResultText.clear();
  }

  void windowFrame() {
    WizardHarness h;
    auto form = h.Open();
    QCOMPARE(form->windowTitle(), QString("Проверка обновления"));
    QCOMPARE(form->size(), QSize(523, 337));
    QCOMPARE(form->minimumSize(), form->maximumSize());  // cannot be resized
    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // The icon comes in the sizes of a title bar and a task switcher, rendered from the SVG source.
    const QList<QSize> sizes = form->windowIcon().availableSizes();
    for (int size : {16, 32, 48, 64}) QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    QCOMPARE(form->windowIcon().pixmap(QSize(48, 48)).size(), QSize(48, 48));
    auto* pages = Child<QStackedWidget>(form.get(), "PageControl1");
    QCOMPARE(pages->count(), 5);
    for (int i = 0; i < 5; ++i) QCOMPARE(pages->widget(i)->objectName(), QString("TabSheet%1").arg(i));
    // Next is the default button; each button answers Enter itself while it has the focus.
    QVERIFY(Child<QPushButton>(form.get(), "NextButt")->isDefault());
    for (const char* name : {"BackButt", "NextButt", "Button4"}) {
      QVERIFY(Child<QPushButton>(form.get(), name)->autoDefault());
      if (QString(name) != "NextButt") QVERIFY(!Child<QPushButton>(form.get(), name)->isDefault());
    }
    // Tab order: the page area, then Back, Next, Cancel.
    const QStringList stops = {"Memo2", "ComboBox", "BackButt", "NextButt", "Button4"};
    QStringList chain;
    QWidget* w = Child(form.get(), "Memo2");
    do {
      if (stops.contains(w->objectName())) chain << w->objectName();
      w = w->nextInFocusChain();
    } while (w != Child(form.get(), "Memo2"));
    QCOMPARE(chain, stops);
  }

  void componentsAndGeometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 523, 281) << "";
    QTest::newRow("PageControl1") << "PageControl1" << QRect(1, 1, 521, 279) << "";
    QTest::newRow("BackButt") << "BackButt" << QRect(283, 302, 75, 25) << "< Назад";
    QTest::newRow("NextButt") << "NextButt" << QRect(359, 302, 75, 25) << "Далее >";
    QTest::newRow("Button4") << "Button4" << QRect(443, 302, 75, 25) << "Отмена";
    QTest::newRow("Memo2") << "Memo2" << QRect(200, 56, 311, 189) << "";
    QTest::newRow("GroupBox3") << "GroupBox3" << QRect(236, 64, 233, 121) << "Устройство";
    QTest::newRow("ComboBox") << "ComboBox" << QRect(18, 31, 197, 21) << "";
    QTest::newRow("GroupBox2") << "GroupBox2" << QRect(224, 63, 265, 123) << "Обновление данных";
    QTest::newRow("Status") << "Status" << QRect(15, 25, 226, 13) << "Поиск источников";
    QTest::newRow("ProgressBar2") << "ProgressBar2" << QRect(15, 42, 234, 16) << "";
    QTest::newRow("Label3") << "Label3" << QRect(15, 65, 226, 13) << "Общий прогресс";
    QTest::newRow("ProgressBar1") << "ProgressBar1" << QRect(15, 82, 234, 16) << "";
    QTest::newRow("JvHTLabel1") << "JvHTLabel1" << QRect(208, 96, 297, 137) << "";
    QTest::newRow("ErrorDescript") << "ErrorDescript" << QRect(232, 81, 230, 73) << "";
    for (const char* image : {"Image8", "Image4", "Image2", "Image7", "Image1"})
      QTest::newRow(image) << image << QRect(0, 0, 185, 248) << "";
  }

  void componentsAndGeometry() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    WizardHarness h;
    auto form = h.Open();
    QWidget* w = Child(form.get(), name.toUtf8().constData());
    QCOMPARE(w->geometry(), geometry);
    if (auto* button = qobject_cast<QPushButton*>(w)) QCOMPARE(button->text(), text);
    if (auto* label = qobject_cast<QLabel*>(w); label && !text.isEmpty()) QCOMPARE(label->text(), text);
    if (auto* box = qobject_cast<QGroupBox*>(w)) QCOMPARE(box->title(), text);
    if (auto* bar = qobject_cast<QProgressBar*>(w)) {
      QCOMPARE(bar->minimum(), 0);
      QCOMPARE(bar->maximum(), 100);
      QCOMPARE(bar->value(), 0);
    }
  }

  void pagesAndLabels() {
    WizardHarness h;
    auto form = h.Open();
    // Every page is 513 x 248 and shows its picture unscaled from the top-left, lowest rows cut.
    // Each picture is painted when its page is first shown, not at start.
    auto* pages = Child<QStackedWidget>(form.get(), "PageControl1");
    const char* pictures[] = {"Image8", "Image4", "Image2", "Image7", "Image1"};
    QVERIFY(Child<QLabel>(form.get(), pictures[1])->pixmap().isNull());
    for (int i = 0; i < pages->count(); ++i) {
      pages->setCurrentIndex(i);
      QCOMPARE(pages->widget(i)->size(), QSize(513, 248));
      auto* picture = Child<QLabel>(form.get(), pictures[i]);
      QCOMPARE(picture->pixmap().deviceIndependentSize(), QSizeF(185, 269));
      QVERIFY(!picture->hasScaledContents());
    }
    pages->setCurrentIndex(0);
    // Wrapping labels keep their place and width and fit their height to the text.
    struct Fit {
      const char* name;
      QPoint pos;
      int width;
      const char* text;
    };
    for (const Fit& f :
         {Fit{"Label6", {256, 12}, 147, "Добро пожаловать в мастер проверки обновления карт!"},
          Fit{"Label4", {20, 63}, 155, "Выберите подключенное устройство для обновления и нажмите Далее."},
          Fit{"Label7", {287, 28}, 98, "Поздравления! Вы можете скачивать карту на странице обновления. "},
          Fit{"Label2",
              {232, 161},
              200,
              "Попробуйте запустить процесс поиска обновления заново или обратитесь в сервисный центр."}}) {
      auto* label = Child<QLabel>(form.get(), f.name);
      QCOMPARE(label->text(), QString(f.text));
      QCOMPARE(label->pos(), f.pos);
      QCOMPARE(label->width(), f.width);
      QVERIFY(label->wordWrap());
      QVERIFY(label->height() >= label->heightForWidth(f.width));
    }
    auto* label1 = Child<QLabel>(form.get(), "Label1");
    QCOMPARE(label1->text(), QString("Произошла ошибка поиска обновления."));
    QCOMPARE(label1->size(), label1->sizeHint());
    QVERIFY(Child<QLabel>(form.get(), "Label6")->alignment() & Qt::AlignHCenter);
    QVERIFY(Child<QPlainTextEdit>(form.get(), "Memo2")->isReadOnly());
    QVERIFY(!Child<QComboBox>(form.get(), "ComboBox")->isEditable());
  }

  void startState() {
    WizardHarness h;
    auto form = h.Open();
    QCOMPARE(ActivePage(form.get()), QString("TabSheet0"));
    QVERIFY(!Child(form.get(), "BackButt")->isEnabled());
    QVERIFY(Child(form.get(), "NextButt")->isEnabled());
    QVERIFY(Child(form.get(), "Button4")->isEnabled());
    QVERIFY(form->PageHistory().isEmpty());
    QCOMPARE(form->MapSettings().PromMapName, std::string("gmapprom.img"));
    QCOMPARE(form->MapSettings().SuppMapName, std::string("gmapsupp.img"));
    QCOMPARE(form->MapSettings().MaxMapSize, int64_t{4294967296});
    form.reset();
    QCOMPARE(h.LogLines(), (std::vector<std::string>{"Запуск приложения Ulvenor", "Закрытие приложения"}));
  }

  void cancelAnswered_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("OK") << int(QMessageBox::Ok);
    QTest::newRow("Cancel") << int(QMessageBox::Cancel);
  }

  void cancelAnswered() {
    QFETCH(int, answer);
    WizardHarness h;
    h.answer = QMessageBox::StandardButton(answer);
    auto form = h.Open();
    QTest::mouseClick(Child(form.get(), "Button4"), Qt::LeftButton);
    QCOMPARE(h.questions.size(), size_t{1});
    QCOMPARE(h.questions[0].text, QString("Вы уверены, что хотите отменить поиск обновлений\rи закрыть приложение?"));
    QCOMPARE(h.questions[0].caption, QString("Внимание!"));
    QCOMPARE(h.questions[0].icon, QMessageBox::Question);
    QCOMPARE(h.questions[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(h.terminated, answer == QMessageBox::Ok ? 1 : 0);
    QCOMPARE(ActivePage(form.get()), QString("TabSheet0"));
    form.reset();
    std::vector<std::string> expected = {"Запуск приложения Ulvenor"};
    if (answer == QMessageBox::Ok) expected.push_back("Отменено пользователем!");
    expected.push_back("Закрытие приложения");
    QCOMPARE(h.LogLines(), expected);
  }

  // Esc does nothing whatever modifiers are held: AltGr (group switch) and the keypad flag are the
  // ones the dialog's own Esc handling looks through.
  void escapeDoesNothing_data() {
    QTest::addColumn<int>("modifiers");
    const Qt::KeyboardModifiers none;
    QTest::newRow("none") << int(none);
    QTest::newRow("Shift") << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl") << int(Qt::ControlModifier);
    QTest::newRow("Alt") << int(Qt::AltModifier);
    QTest::newRow("AltGr") << int(Qt::GroupSwitchModifier);
    QTest::newRow("Meta") << int(Qt::MetaModifier);
    QTest::newRow("keypad") << int(Qt::KeypadModifier);
    QTest::newRow("AltGr+Shift") << int(Qt::GroupSwitchModifier | Qt::ShiftModifier);
    QTest::newRow("Ctrl+Alt") << int(Qt::ControlModifier | Qt::AltModifier);
    QTest::newRow("keypad+AltGr") << int(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    QTest::newRow("all") << int(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier |
                                Qt::KeypadModifier | Qt::GroupSwitchModifier);
  }

  void escapeDoesNothing() {
    QFETCH(int, modifiers);
    WizardHarness h;
    auto form = h.Open();
    const auto mods = Qt::KeyboardModifiers(modifiers);
    for (const char* focus : {"Memo2", "NextButt", "Button4"}) {
      Child(form.get(), focus)->setFocus();
      QTest::keyClick(Child(form.get(), focus), Qt::Key_Escape, mods);
    }
    QTest::keyClick(form.get(), Qt::Key_Escape, mods);
    QVERIFY(form->isVisible());
    QCOMPARE(form->result(), 0);
    QVERIFY(h.questions.empty());
    QCOMPARE(h.terminated, 0);
    // Cancel still asks, as before.
    QTest::mouseClick(Child(form.get(), "Button4"), Qt::LeftButton);
    QCOMPARE(h.questions.size(), size_t{1});
  }

  // The program's own message boxes, as the user sees them: Qt's standard buttons in Russian, the
  // box centred on the screen's available area.
  void cancelQuestionBox_data() {
    QTest::addColumn<int>("close");  // a standard button, or NoButton for Esc
    QTest::addColumn<int>("answer");
    QTest::newRow("OK") << int(QMessageBox::Ok) << int(QMessageBox::Ok);
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << int(QMessageBox::Cancel);
    QTest::newRow("Esc") << int(QMessageBox::NoButton) << int(QMessageBox::Cancel);
  }

  void cancelQuestionBox() {
    QFETCH(int, close);
    QFETCH(int, answer);
    WizardHarness h;
    auto form = h.Open();
    const TMainFormServices real = TMainFormServices::Defaults();
    SeenBox seen;
    AnswerNextBox(&seen, QMessageBox::StandardButton(close));
    QCOMPARE(real.message_box(form.get(), "Вопрос\rвторая строка", "Внимание!", QMessageBox::Question,
                              QMessageBox::Ok | QMessageBox::Cancel),
             QMessageBox::StandardButton(answer));
    QCOMPARE(seen.title, QString("Внимание!"));
    QCOMPARE(seen.text, QString("Вопрос\nвторая строка"));
    QCOMPARE(seen.icon, QMessageBox::Question);
    seen.buttons.sort();
    // The box loaded Qt's Russian texts itself; OK in Cyrillic letters, as a Russian system writes it.
    QCOMPARE(seen.buttons, QStringList({"ОК", "Отмена"}));
    QVERIFY(wizard::InstallQtTranslation(*QCoreApplication::instance()));  // once, however often asked
    QCOMPARE(QCoreApplication::instance()->findChildren<QTranslator*>().size(), 1);
    QVERIFY2(CentredIn(seen.frame, seen.available), qPrintable(QString("%1,%2 %3x%4")
                                                                   .arg(seen.frame.x())
                                                                   .arg(seen.frame.y())
                                                                   .arg(seen.frame.width())
                                                                   .arg(seen.frame.height())));
  }

  // Where a frame goes: centred on the area the panels leave, never off its top or left edge.
  void centredFramePosition_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QPoint>("position");
    QTest::newRow("whole screen") << QRect(0, 0, 1024, 768) << QSize(525, 358) << QPoint(249, 205);
    QTest::newRow("panel on top") << QRect(0, 32, 1024, 736) << QSize(525, 358) << QPoint(249, 221);
    QTest::newRow("dock on the left, second screen")
        << QRect(1920 + 64, 0, 1856, 1080) << QSize(525, 358) << QPoint(1920 + 64 + 665, 361);
    QTest::newRow("screen too small") << QRect(0, 24, 500, 300) << QSize(525, 358) << QPoint(0, 24);
  }

  void centredFramePosition() {
    QFETCH(QRect, available);
    QFETCH(QSize, frame);
    QFETCH(QPoint, position);
    QCOMPARE(wizard::CentredFramePosition(available, frame), position);
  }

  void windowStandsCentred() {
    WizardHarness h;
    auto form = h.Open();
    QVERIFY(CentredIn(form->frameGeometry(), form->screen()->availableGeometry()));
  }

  // What a screen reader reads: every control has a name, and the buttons' arrows are not read.
  void accessibleNames() {
    WizardHarness h;
    auto form = h.Open();
    auto spoken = [&](const char* name) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Child(form.get(), name));
      return a != nullptr ? a->text(QAccessible::Name) : QString();
    };
    QCOMPARE(spoken("BackButt"), QString("Назад"));
    QCOMPARE(spoken("NextButt"), QString("Далее"));
    QCOMPARE(spoken("Button4"), QString("Отмена"));
    for (QWidget* w : form->findChildren<QWidget*>()) {
      const bool control =
          w->focusPolicy() != Qt::NoFocus && !w->objectName().startsWith("qt_") && !w->objectName().isEmpty();
      if (!control) continue;
      const QString name = spoken(w->objectName().toUtf8().constData());
      QVERIFY2(!name.isEmpty(), qPrintable(w->objectName()));
      QVERIFY2(!name.contains('<') && !name.contains('>'), qPrintable(w->objectName()));
    }
    for (const char* name : {"Memo2", "JvHTLabel1"}) QVERIFY2(!spoken(name).isEmpty(), name);
    // A result page: Next reads its new caption; the report is read as text, without its markup.
    QTest::mouseClick(Child(form.get(), "NextButt"), Qt::LeftButton);  // nothing listens: error page
    QCOMPARE(spoken("NextButt"), QString("Готово"));
    form = h.Open();
    ResultKind = 1;
    ResultText = "У Вас установлен продукт<br>\"Карта\"";
    form->findChild<QStackedWidget*>("PageControl1")->setCurrentIndex(2);
    QMetaObject::invokeMethod(form.get(), "Action1Execute");
    QCOMPARE(ActivePage(form.get()), QString("TabSheet3"));
    QAccessibleInterface* report = QAccessible::queryAccessibleInterface(Child(form.get(), "JvHTLabel1"));
    QCOMPARE(report->text(QAccessible::Description), QString("У Вас установлен продукт\n\"Карта\""));
  }

  void closeBoxEndsWithoutQuestion() {
    WizardHarness h;
    auto form = h.Open();
    QVERIFY(form->close());
    QVERIFY(!form->isVisible());
    QVERIFY(h.questions.empty());
    form.reset();
    QCOMPARE(h.LogLines().back(), std::string("Закрытие приложения"));
    QCOMPARE(h.LogLines().size(), size_t{2});
  }

  // Enter and Space press the button that has the focus, as in any dialog; Enter presses Next only
  // when the focus is elsewhere, and Next is the default again once the focus has left a button.
  void keysPressTheFocusedButton_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
  }

  void keysPressTheFocusedButton() {
    QFETCH(int, key);
    WizardHarness h;
    auto form = h.Open();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    auto* cancel = Child<QPushButton>(form.get(), "Button4");
    auto* next = Child<QPushButton>(form.get(), "NextButt");
    cancel->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(cancel->hasFocus(), kGenerousMs);
    QTest::keyClick(cancel, Qt::Key(key));
    QCOMPARE(h.questions.size(), size_t{1});  // the Cancel question, answered Cancel: nothing changes
    QCOMPARE(ActivePage(form.get()), QString("TabSheet0"));
    QVERIFY(History(*form).isEmpty());
    Child(form.get(), "Memo2")->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(next->isDefault(), kGenerousMs);
    QVERIFY(!cancel->isDefault());
    // And the focused Next runs the welcome step.
    next->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(next->hasFocus(), kGenerousMs);
    QTest::keyClick(next, Qt::Key(key));
    QCOMPARE(ActivePage(form.get()), QString("TabSheet4"));
    QCOMPARE(h.questions.size(), size_t{1});
  }

  // A failed download walks the welcome page, the progress page and the error page in one click;
  // Enter presses Next while no button has the focus.
  void enterPressesNextAndFinishEnds() {
    WizardHarness h;
    auto form = h.Open();
    Child(form.get(), "Memo2")->setFocus();
    QTest::keyClick(Child(form.get(), "Memo2"), Qt::Key_Return);
    QCOMPARE(ActivePage(form.get()), QString("TabSheet4"));
    QCOMPARE(History(*form), QStringList({"TabSheet0", "TabSheet2"}));
    auto* next = Child<QPushButton>(form.get(), "NextButt");
    QCOMPARE(next->text(), QString("Готово"));
    QVERIFY(!Child(form.get(), "BackButt")->isEnabled());
    QVERIFY(!Child(form.get(), "Button4")->isEnabled());
    Child(form.get(), "Button4")->setFocus();
    QTest::keyClick(Child(form.get(), "Button4"), Qt::Key_Return);
    QCOMPARE(next->text(), QString("----"));
    QCOMPARE(h.terminated, 1);
    QCOMPARE(History(*form), QStringList({"TabSheet0", "TabSheet2"}));  // the finish test pushes nothing
  }

  void comboBoxChoiceEnablesNext() {
    WizardHarness h;
    h.drives = {{"/media/a (NAVI)", "/media/a"}, {"/media/b (Съемный диск)", "/media/b"}};
    test_support::LoopbackServer server(test_support::kCatalogueBody);
    h.catalogue_url = server.Url();
    auto form = h.Open();
    QTest::mouseClick(Child(form.get(), "NextButt"), Qt::LeftButton);  // the welcome step lists them
    auto* combo = Child<QComboBox>(form.get(), "ComboBox");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(combo->itemText(1), QString("/media/b (Съемный диск)"));
    // The device page opens with the focus in the list, not on Cancel: Enter cannot ask to cancel.
    QCOMPARE(form->focusWidget(), combo);
    auto* next = Child<QPushButton>(form.get(), "NextButt");
    next->setEnabled(false);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    QVERIFY(next->isEnabled());
    QCOMPARE(combo->currentData().toByteArray(), QByteArray("/media/a"));
    QTest::keyClick(combo, Qt::Key_Down);
    QVERIFY(next->isEnabled());
  }
};

QTEST_MAIN(MainFormTest)
#include "mainform_test.moc"
