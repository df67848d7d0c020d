// Whole checks through the real window: a catalogue served over loopback HTTP, a navigator made of
// a folder with map files written by the test, found through fixture mount-table and sysfs trees.
#include <QApplication>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "core/check.h"
#include "tests/wizard/check_rig.h"
#include "wizard/drivewatcher.h"

class CheckSequenceTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    ResultKind = 0;
    ResultText.clear();
  }

  void updateFound() {
    Rig rig;
    rig.server.Serve(kCataloguePath, Catalogue({{"1234", "Дороги &amp; Реки", "7.1"}}));
    WriteMap(rig.navigator / ".system/gmapsupp.img", {1234});
    auto form = rig.h.Open();

    Click(*form, "NextButt");
    QCOMPARE(ActivePage(form.get()), QString("TabSheet1"));
    ExpectButtons(*form, false, true, true, "Далее >");
    QCOMPARE(History(*form), QStringList({"TabSheet0"}));
    auto* combo = Child<QComboBox>(form.get(), "ComboBox");
    QCOMPARE(combo->count(), 1);
    QCOMPARE(combo->itemText(0), QString::fromStdString(rig.navigator.string() + " (NAVI)"));
    QCOMPARE(combo->currentIndex(), -1);

    ChooseFirstDrive(*form);
    ExpectButtons(*form, true, true, true, "Далее >");
    Click(*form, "NextButt");
    QCOMPARE(ActivePage(form.get()), QString("TabSheet3"));
    ExpectButtons(*form, true, false, false, "Готово");
    QCOMPARE(History(*form), QStringList({"TabSheet0", "TabSheet1", "TabSheet2"}));
    QCOMPARE(ResultKind, 1);
    const QString report =
        "У Вас установлен продукт<br>\"Дороги &amp; Реки\"<br><br>Рекомендуется прочитать перед установкой:<br>"
        "<a href=\"http://maps.example/info\">http://maps.example/info</a><br><br>Доступная версия: 7.1<br><br>"
        "Ссылка для загрузки:<br><a href=\"http://maps.example/download\">http://maps.example/download</a>";
    QCOMPARE(ResultText, report);
    QCOMPARE(Child<QLabel>(form.get(), "JvHTLabel1")->text(), report);
    QCOMPARE(Child<QLabel>(form.get(), "Status")->text(), QString("Подготовка к обновлению"));

    Click(*form, "NextButt");  // "Готово"
    QCOMPARE(rig.h.terminated, 1);
    form.reset();
    std::vector<std::string> expected = {"Запуск приложения Ulvenor"};
    for (const std::string& line : rig.LoaderLines()) expected.push_back(line);
    expected.push_back("Для продукта доступно обновление");
    expected.push_back("Закрытие приложения");
    QCOMPARE(rig.h.LogLines(), expected);
  }

  // Which entry the search reports: catalogue order decides, exactly -1 is skipped.
  void searchOutcome_data() {
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QList<int>>("installed");
    QTest::addColumn<QString>("reported");  // the Region reported, or empty for "no maps"
    QTest::newRow("no product") << QStringList{"1234"} << QList<int>{999} << "";
    QTest::newRow("same id twice: the first") << QStringList{"1234", "1234"} << QList<int>{1234} << "entry 0";
    QTest::newRow("two installed: catalogue order") << QStringList{"5", "7"} << QList<int>{7, 5} << "entry 0";
    QTest::newRow("-1 skipped, 65535 searched") << QStringList{"-1", "65535"} << QList<int>{0xFFFF} << "entry 1";
    QTest::newRow("-2 searched") << QStringList{"-1", "-2"} << QList<int>{0xFFFE} << "entry 1";
    QTest::newRow("only -1") << QStringList{"-1"} << QList<int>{0xFFFF} << "";
    QTest::newRow("unreadable id skipped") << QStringList{"x", "70000"} << QList<int>{4464} << "entry 1";
  }

  void searchOutcome() {
    QFETCH(QStringList, ids);
    QFETCH(QList<int>, installed);
    QFETCH(QString, reported);
    Rig rig;
    std::vector<Product> products;
    for (int i = 0; i < ids.size(); ++i) products.push_back({ids[i].toStdString(), "entry " + std::to_string(i)});
    std::vector<uint16_t> on_drive(installed.begin(), installed.end());
    auto form = RunCheck(rig, products, on_drive);
    QCOMPARE(History(*form), QStringList({"TabSheet0", "TabSheet1", "TabSheet2"}));
    ExpectButtons(*form, true, false, false, "Готово");
    if (reported.isEmpty()) {
      QCOMPARE(ActivePage(form.get()), QString("TabSheet4"));
      QCOMPARE(ResultKind, 0);
      QCOMPARE(Child<QLabel>(form.get(), "ErrorDescript")->text(), QString("Не найдено установленных карт."));
    } else {
      QCOMPARE(ActivePage(form.get()), QString("TabSheet3"));
      QVERIFY2(ResultText.contains("\"" + reported + "\""), qPrintable(ResultText));
    }
    form.reset();
    const std::string last = reported.isEmpty() ? "Ошибка. Обновление не доступно: Не найдено установленных карт."
                                                : "Для продукта доступно обновление";
    QCOMPARE(rig.h.LogLines().at(rig.h.LogLines().size() - 2), last);
  }

  void emptyCatalogueLeavesStatusAlone() {
    Rig rig;
    auto form = RunCheck(rig, {}, {1});
    QCOMPARE(ActivePage(form.get()), QString("TabSheet4"));
    QCOMPARE(Child<QLabel>(form.get(), "Status")->text(), QString("Поиск источников"));
    QCOMPARE(ResultText, QString("Не найдено установленных карт."));
  }

  void downloadFails_data() {
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("failure");  // the log line between the download lines
    QTest::newRow("no server") << false << "";
    QTest::newRow("404") << true << "HTTP/1.1 404 Not Found";
  }

  void downloadFails() {
    QFETCH(bool, server);
    QFETCH(QString, failure);
    Rig rig;
    if (!server) rig.h.catalogue_url = rig.h.refusing.Url();
    auto form = rig.h.Open();
    Click(*form, "NextButt");
    QCOMPARE(ActivePage(form.get()), QString("TabSheet4"));
    ExpectButtons(*form, true, false, false, "Готово");
    QCOMPARE(History(*form), QStringList({"TabSheet0", "TabSheet2"}));
    QCOMPARE(Child<QComboBox>(form.get(), "ComboBox")->count(), 1);  // the list was rebuilt all the same
    const QString message =
        "Невозможно получить доступ к Интернет. Проверьте подключение и настройки proxy-сервера в свойствах "
        "обозревателя.";
    QCOMPARE(Child<QLabel>(form.get(), "ErrorDescript")->text(), message);
    form.reset();
    const std::vector<std::string> log = rig.h.LogLines();
    QCOMPARE(log.size(), size_t{6});
    QCOMPARE(log[1], "Start download xml " + rig.CataloguePath() + "...");
    if (!failure.isEmpty()) QCOMPARE(log[2], failure.toStdString());
    QVERIFY(!log[2].empty());
    QCOMPARE(log[3], std::string("Download xml finished"));
    QCOMPARE(log[4], "Ошибка. Обновление не доступно: " + message.toStdString());
  }

  // The file is gone after a download that succeeded (something removed it meanwhile).
  void catalogueFileAbsent() {
    Rig rig;
    rig.server.Serve(kCataloguePath, Catalogue({{"1", "x"}}));
    // The file exists once the request is under way; it is gone when the download ends.
    rig.server.OnRequest([&] { fs::remove(rig.CataloguePath()); });
    auto form = rig.h.Open();
    Click(*form, "NextButt");
    QCOMPARE(ActivePage(form.get()), QString("TabSheet4"));
    QCOMPARE(History(*form), QStringList({"TabSheet0", "TabSheet2"}));
    QCOMPARE(Child<QLabel>(form.get(), "ErrorDescript")->text(),
             QString("Информационый файл поврежден. Повторите попытку проверки позднее."));
    form.reset();
    QCOMPARE(rig.h.LogLines(),
             (std::vector<std::string>{"Запуск приложения Ulvenor", "Start download xml " + rig.CataloguePath() + "...",
                                       "Download xml finished", "XML loaded.",
                                       "Ошибка. Обновление не доступно: Информационый файл поврежден. Повторите "
                                       "попытку проверки позднее.",
                                       "Закрытие приложения"}));
  }

  void malformedCatalogueThenNextAgain() {
    Rig rig;
    rig.server.Serve(kCataloguePath, "<html><body>Service unavailable</body>");
    auto form = rig.h.Open();
    Click(*form, "NextButt");
    QCOMPARE(ActivePage(form.get()), QString("TabSheet0"));
    ExpectButtons(*form, true, true, true, "Далее >");
    QCOMPARE(History(*form), QStringList({"TabSheet0"}));
    QCOMPARE(rig.h.errors.size(), size_t{1});  // shown in the error box, with the parser's reason
    QVERIFY(!rig.h.errors[0].isEmpty());
    QVERIFY(form->UpdateList().empty());
    QCOMPARE(ResultKind, 0);

    rig.server.Serve(kCataloguePath, Catalogue({{"1234", "x"}}));
    Click(*form, "NextButt");
    QCOMPARE(ActivePage(form.get()), QString("TabSheet1"));
    QCOMPARE(History(*form), QStringList({"TabSheet0", "TabSheet0"}));
    QCOMPARE(form->UpdateList().size(), size_t{1});
    form.reset();
    std::vector<std::string> expected = {"Запуск приложения Ulvenor",
                                         "Start download xml " + rig.CataloguePath() + "...", "Download xml finished",
                                         "XML loaded."};
    for (const std::string& line : rig.LoaderLines()) expected.push_back(line);
    expected.push_back("Закрытие приложения");
    QCOMPARE(rig.h.LogLines(), expected);
  }

  void backOnDevicePageThenNext() {
    Rig rig;
    rig.server.Serve(kCataloguePath, Catalogue({{"1234", "x"}}));
    auto form = rig.h.Open();
    Click(*form, "NextButt");
    ChooseFirstDrive(*form);
    Click(*form, "BackButt");
    QCOMPARE(ActivePage(form.get()), QString("TabSheet0"));
    ExpectButtons(*form, true, false, true, "Далее >");
    QVERIFY(form->PageHistory().isEmpty());
    QCOMPARE(Child<QComboBox>(form.get(), "ComboBox")->currentIndex(), 0);  // kept until Next
    Click(*form, "NextButt");
    QCOMPARE(ActivePage(form.get()), QString("TabSheet1"));
    QCOMPARE(Child<QComboBox>(form.get(), "ComboBox")->currentIndex(), -1);
    ExpectButtons(*form, false, true, true, "Далее >");
    QCOMPARE(rig.server.Requests().size(), size_t{2});
  }

  // An indented catalogue: the links show and open without the white space around them; the region
  // and the version stay as written.
  void indentedLinksAreTrimmed() {
    Rig rig;
    Product indented{"78", " Россия "};
    indented.version = " 2026.10\t";
    indented.url = "\n      http://maps.example/download\n    ";
    indented.infourl = "\r\n\t http://maps.example/info \n";
    auto form = RunCheck(rig, {indented}, {78});
    QCOMPARE(ActivePage(form.get()), QString("TabSheet3"));
    QVERIFY(ResultText.contains("<a href=\"http://maps.example/info\">http://maps.example/info</a>"));
    QVERIFY(ResultText.contains("<a href=\"http://maps.example/download\">http://maps.example/download</a>"));
    QVERIFY(ResultText.contains("\" Россия \"<br>"));
    QVERIFY(ResultText.contains("Доступная версия:  2026.10\t<br>"));
    auto* label = Child<QLabel>(form.get(), "JvHTLabel1");
    emit label->linkActivated("\n  http://maps.example/download \r\n");
    QCOMPARE(rig.h.opened.size(), size_t{1});
    QCOMPARE(rig.h.opened[0], QUrl("http://maps.example/download"));
  }

  void catalogueMarkupShowsAsText() {
    Rig rig;
    Product evil{"77", "&lt;b&gt;Bold&lt;/b&gt;&lt;a href='file:///etc/passwd'&gt;x&lt;/a&gt;"};
    evil.url = "javascript:alert(1)\"&gt;&lt;a href=\"file:///etc";
    auto form = RunCheck(rig, {evil}, {77});
    QCOMPARE(ActivePage(form.get()), QString("TabSheet3"));
    QVERIFY(ResultText.contains("&lt;b&gt;Bold&lt;/b&gt;&lt;a href=&#39;file:///etc/passwd&#39;&gt;"));
    QCOMPARE(ResultText.count("<a href="), 1);  // the javascript: address is no link
    QVERIFY(!ResultText.contains("javascript"));
    auto* label = Child<QLabel>(form.get(), "JvHTLabel1");
    QVERIFY(label->text() == ResultText);
    // Links open only for http, https and mailto, in any case of their ASCII letters.
    for (const char* target : {"javascript:alert(1)", "file:///etc/passwd", "http://maps.example/info",
                               "HTTPS://maps.example/x", "mailto:support@maps.example", "smb://host/share",
                               "MAILTO:support@maps.example", "MA\u0130LTO:support@maps.example"})
      emit label->linkActivated(target);
    QCOMPARE(rig.h.opened.size(), size_t{4});
    QCOMPARE(rig.h.opened[0], QUrl("http://maps.example/info"));
  }

  // A link with a line feed would hand the browser a second argument: the report shows no such
  // link (its line stays empty, as for no link), and only the other link opens.
  void linkWithControlCharacterIsNotOffered() {
    Rig rig;
    Product product{"79", "R"};
    product.url = "http://127.0.0.1/&#10;--new-window file:///etc/shadow";
    product.infourl = "http://127.0.0.1/info";
    auto form = RunCheck(rig, {product}, {79});
    QCOMPARE(ActivePage(form.get()), QString("TabSheet3"));
    QCOMPARE(ResultText.count("<a href="), 1);
    QVERIFY(ResultText.contains("<a href=\"http://127.0.0.1/info\">http://127.0.0.1/info</a>"));
    QVERIFY(ResultText.endsWith("Ссылка для загрузки:<br>"));
    QVERIFY(!ResultText.contains("shadow"));
    auto* label = Child<QLabel>(form.get(), "JvHTLabel1");
    emit label->linkActivated("http://127.0.0.1/\n--new-window file:///etc/shadow");
    emit label->linkActivated("http://127.0.0.1/info");
    QCOMPARE(rig.h.opened.size(), size_t{1});
    QCOMPARE(rig.h.opened[0], QUrl("http://127.0.0.1/info"));
  }

  // While the device page is shown the list follows the mount table, and the chosen drive stays
  // chosen while it is there. A test cannot plug a navigator in: the fixture mount table changes
  // and the watcher's slot is called as the kernel's wake-up calls it (live_drive_list_test shows
  // the wake-up itself on a real mount).
  void driveListFollowsMounts() {
    Rig rig;
    rig.server.Serve(kCataloguePath, Catalogue({{"1234", "Карта"}}));
    auto form = rig.h.Open();
    auto* combo = Child<QComboBox>(form.get(), "ComboBox");
    auto* watcher = form->findChild<wizard::DriveWatcher*>("DriveWatcher");
    auto* watch = form->findChild<QSocketNotifier*>("MountWatch");
    QVERIFY(watcher != nullptr && watch != nullptr);
    QVERIFY(!watch->isEnabled());  // idle off the device page
    Click(*form, "NextButt");
    QVERIFY(watch->isEnabled());
    ChooseFirstDrive(*form);
    const QString navi = QString::fromStdString(rig.navigator.string() + " (NAVI)");
    const QString other = QString::fromStdString(rig.machine->At("media/A") + " (Съемный диск)");

    // Another stick comes before it in the list: the choice follows its drive.
    rig.machine->AddBlockDevice("8:33", "pci0000:00/usb1/1-3/host7/target7:0:0/7:0:0:0/block/sdc/sdc1", "1");
    rig.machine->AddMount("8:33", "/", "media/A", "vfat");
    watcher->Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 2, kGenerousMs);
    QCOMPARE(combo->currentText(), navi);
    ExpectButtons(*form, true, true, true, "Далее >");

    // The chosen navigator is unplugged: its choice goes with it, and Next with the choice.
    rig.machine->RemoveMount("media/NAVI");
    watcher->Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, kGenerousMs);
    QCOMPARE(combo->itemText(0), other);
    QCOMPARE(combo->currentIndex(), -1);
    ExpectButtons(*form, false, true, true, "Далее >");

    // Plugged in again: listed, not chosen for the user.
    rig.machine->AddMount("8:17", "/", "media/NAVI", "vfat");
    watcher->Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 2, kGenerousMs);
    QCOMPARE(combo->currentIndex(), -1);
    ExpectButtons(*form, false, true, true, "Далее >");
    QCOMPARE(ActivePage(form.get()), QString("TabSheet1"));
    QCOMPARE(History(*form), QStringList({"TabSheet0"}));

    // A listing that fails is reported as any handler's error would be; the list stays.
    rig.h.while_listing = [] { throw std::runtime_error("listing failed"); };
    watcher->Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(rig.h.errors, std::vector<QString>({"listing failed"}), kGenerousMs);
    QCOMPARE(combo->count(), 2);
    rig.h.while_listing = nullptr;

    // The navigator names its files in capitals; Next searches the drive chosen.
    WriteMap(rig.navigator / "GARMIN/GMAPSUPP.IMG", {1234});
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentText(), navi);
    Click(*form, "NextButt");
    QCOMPARE(ActivePage(form.get()), QString("TabSheet3"));
    QVERIFY(!watch->isEnabled());

    // Off the device page the slot leaves the list alone.
    rig.machine->RemoveMount("media/A");
    watcher->Refresh();
    QCOMPARE(combo->count(), 2);
  }

  // An MTP navigator that gvfs shows while the device page is open changes no mount: the poll
  // lists it, and a listing that changed nothing leaves the choice alone.
  void drivePollShowsMtpStorages() {
    Rig rig;
    rig.h.drive_poll_ms = 20;
    rig.server.Serve(kCataloguePath, Catalogue({{"1234", "Карта"}}));
    rig.machine->AddMount("0:55", "/", "run/user/1000/gvfs", "fuse.gvfsd-fuse");
    auto form = rig.h.Open();
    auto* combo = Child<QComboBox>(form.get(), "ComboBox");
    auto* poll = form->findChild<QTimer*>("DrivePoll");
    QVERIFY(poll != nullptr);
    QVERIFY(!poll->isActive());  // idle off the device page
    Click(*form, "NextButt");
    QVERIFY(poll->isActive());
    ChooseFirstDrive(*form);
    QCOMPARE(combo->count(), 1);

    const fs::path storage = rig.machine->At("run/user/1000/gvfs/mtp:host=Vendor_Navi_0001/Internal storage");
    fs::create_directories(storage);
    QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 2, kGenerousMs);
    QVERIFY(combo->findData(QByteArray::fromStdString(storage.native())) >= 0);
    QCOMPARE(combo->currentText(), QString::fromStdString(rig.navigator.string() + " (NAVI)"));
    ExpectButtons(*form, true, true, true, "Далее >");

    fs::remove_all(storage.parent_path());
    QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, kGenerousMs);
    QCOMPARE(combo->currentText(), QString::fromStdString(rig.navigator.string() + " (NAVI)"));

    Click(*form, "BackButt");
    QVERIFY(!poll->isActive());
  }

  // A mount point whose name is not UTF-8 is searched by its own bytes.
  void rootThatIsNotUtf8() {
    Rig rig;
    rig.machine->RemoveMount("media/NAVI");
    rig.machine->AddMount("8:17", "/", "media/\xcd\xc0\xc2\xc8", "vfat");  // "НАВИ" in CP1251
    const fs::path navigator = rig.machine->At("media/\xcd\xc0\xc2\xc8");
    WriteMap(navigator / "Garmin/gmapsupp.img", {1234});
    auto form = RunCheck(rig, {{"1234", "Карта"}}, {});
    QCOMPARE(ActivePage(form.get()), QString("TabSheet3"));
    QCOMPARE(ResultKind, 1);
  }
};

QTEST_MAIN(CheckSequenceTest)
#include "check_sequence_test.moc"