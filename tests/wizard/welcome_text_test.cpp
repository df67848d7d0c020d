// The welcome text read from license.txt beside the program or in the data folder, and outside
// text in general, driven offscreen: always shown as plain text.
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <utility>

#include "platform/text/codeset.h"
#include "tests/wizard/wizard_fixture.h"

namespace {

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

class WelcomeTextTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    ResultKind = 0;
    ResultText.clear();
  }

  void welcomeText_data() {
    QTest::addColumn<QByteArray>("bytes");  // empty: no file
    QTest::addColumn<QString>("codeset");
    QTest::addColumn<QString>("shown");
    const QString fixed =
        "Для проверки возможности обновления необходимо подключение к Интернет. Включите Ваше устройство, "
        "подсоедините его к компьютеру и нажмите Далее.";
    QTest::newRow("absent") << QByteArray() << "UTF-8" << fixed;
    QTest::newRow("utf-8 mark") << QByteArray("\xEF\xBB\xBFПривет\r\nмир\r\n") << "CP1251"
                                << "Привет\nмир";
    QTest::newRow("utf-16 le mark") << QByteArray("\xFF\xFE\x1F\x04\x40\x04\n\0a\0", 10) << "UTF-8"
                                    << "Пр\na";
    QTest::newRow("utf-16 be mark") << QByteArray("\xFE\xFF\x04\x1F\x04\x40\0\r\0a", 10) << "UTF-8"
                                    << "Пр\na";
    // One bad code unit (a lone surrogate) costs one U+FFFD; the text goes on in step.
    QTest::newRow("utf-16 le, bad unit") << QByteArray("\xFF\xFE\x1F\x04\x00\xDC\x40\x04\x00\xD8\n\0a\0", 14) << "UTF-8"
                                         << QString::fromUtf8("П\uFFFDр\uFFFD\na");
    QTest::newRow("utf-16 be, odd last byte")
        << QByteArray("\xFE\xFF\x04\x1F\x04", 5) << "UTF-8" << QString::fromUtf8("П\uFFFD");
    QTest::newRow("no mark, cp1251") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2\rLF\nend") << "CP1251"
                                     << "Привет\nLF\nend";
    QTest::newRow("empty file") << QByteArray("") << "UTF-8"
                                << "";
  }

  void welcomeText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, codeset);
    QFETCH(QString, shown);
    WizardHarness h;
    if (!bytes.isNull()) WriteFile(h.program / "license.txt", bytes.toStdString());
    auto form = h.Open(codeset.toStdString());
    QCOMPARE(Child<QPlainTextEdit>(form.get(), "Memo2")->toPlainText(), shown);
    QVERIFY(h.errors.empty());
  }

  // Beside the program first, then in its data folder; the same reading rules in both places.
  void welcomeTextFolders_data() {
    QTest::addColumn<QByteArray>("beside");  // null: no file
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("errors");
    QTest::newRow("data folder only") << QByteArray() << QByteArray("\xEF\xBB\xBFиз папки данных") << "из папки данных"
                                      << 0;
    QTest::newRow("both: beside wins") << QByteArray("beside") << QByteArray("data") << "beside" << 0;
    QTest::newRow("data folder, cp1251") << QByteArray() << QByteArray("\xCF\xF0\xE8") << "При" << 0;
    QTest::newRow("data folder, too large") << QByteArray() << QByteArray((1 << 20) + 1, 'x') << "" << 1;
  }

  void welcomeTextFolders() {
    QFETCH(QByteArray, beside);
    QFETCH(QByteArray, data);
    QFETCH(QString, shown);
    QFETCH(int, errors);
    WizardHarness h;
    if (!beside.isNull()) WriteFile(h.program / "license.txt", beside.toStdString());
    std::filesystem::create_directories(h.data);
    if (!data.isNull()) WriteFile(h.data / "license.txt", data.toStdString());
    auto form = h.Open("CP1251");
    QCOMPARE(Child<QPlainTextEdit>(form.get(), "Memo2")->toPlainText(), shown);
    QCOMPARE(static_cast<int>(h.errors.size()), errors);
    if (errors > 0) QVERIFY(h.errors[0].contains(QString::fromStdString((h.data / "license.txt").string())));
  }

  void welcomeTextOnlyBesideTheProgram() {
    WizardHarness h;
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(h.temp);
    WriteFile(h.temp / "license.txt", "from the current directory");
    auto form = h.Open();
    std::filesystem::current_path(cwd);
    QVERIFY(Child<QPlainTextEdit>(form.get(), "Memo2")->toPlainText().startsWith("Для проверки"));
  }

  void welcomeTextUnreadable() {
    WizardHarness h;
    std::filesystem::create_directory(h.program / "license.txt");  // a folder of that name
    auto form = h.Open();
    QVERIFY(form->isVisible());
    QCOMPARE(Child<QPlainTextEdit>(form.get(), "Memo2")->toPlainText(), QString());
    QCOMPARE(h.errors.size(), size_t{1});
    QVERIFY(h.errors[0].contains("license.txt"));
  }

  // A text of one unbroken line up to the cap is shown whole, every character in place; it wraps
  // anywhere, since word wrap over such a run takes minutes. A text with word breaks, even a long
  // one, wraps at word boundaries as ever, and so does the fixed text.
  void longLinesShownWhole_data() {
    QTest::addColumn<int>("run");    // length of one unbroken run, 0: none
    QTest::addColumn<int>("words");  // words of prose around it
    QTest::addColumn<bool>("anywhere");
    QTest::newRow("prose") << 0 << 200 << false;
    QTest::newRow("long prose line") << 0 << 90000 << false;
    QTest::newRow("run under the bound") << 1990 << 10 << false;
    QTest::newRow("run past the bound") << 2010 << 10 << true;
    QTest::newRow("one line at the cap") << (1 << 20) << 0 << true;
  }

  void longLinesShownWhole() {
    QFETCH(int, run);
    QFETCH(int, words);
    QFETCH(bool, anywhere);
    // Cyrillic in UTF-8 takes two bytes a letter: the run of letters is ASCII, so that the cap holds.
    QByteArray bytes;
    for (int i = 0; i < words / 2; ++i) bytes += "слово ";
    for (int i = 0; i < run; ++i) bytes += static_cast<char>('a' + i % 26);
    for (int i = words / 2; i < words; ++i) bytes += " слово";
    QVERIFY(bytes.size() <= (1 << 20));
    WizardHarness h;
    WriteFile(h.program / "license.txt", bytes.toStdString());
    auto form = h.Open();
    auto* memo = Child<QPlainTextEdit>(form.get(), "Memo2");
    memo->viewport()->repaint();
    QVERIFY(h.errors.empty());
    QCOMPARE(memo->toPlainText().toUtf8(), bytes);
    QCOMPARE(memo->wordWrapMode(), anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  }

  // A welcome text beyond 1 MiB is treated as an unreadable one: the error box, then an empty memo.
  void welcomeTextTooLarge() {
    WizardHarness h;
    WriteFile(h.program / "license.txt", std::string((1 << 20) + 1, 'x'));
    auto form = h.Open();
    QVERIFY(form->isVisible());
    QCOMPARE(Child<QPlainTextEdit>(form.get(), "Memo2")->toPlainText(), QString());
    QCOMPARE(h.errors.size(), size_t{1});
    // Russian but for the reason, the system's own words in the user's language.
    QCOMPARE(h.errors[0], "Не удается открыть файл \"" + QString::fromStdString((h.program / "license.txt").string()) +
                              "\". " + QString::fromStdString(platform::SystemErrorText(EFBIG)));
  }

  // Outside text (parser messages quoting the document's names, paths, status lines) is shown as
  // text: the labels that carry it and the system's message boxes never render markup.
  void outsideTextShowsAsPlainText() {
    WizardHarness h;
    auto form = h.Open();
    for (const char* name : {"Status", "ErrorDescript"}) {
      QCOMPARE(Child<QLabel>(form.get(), name)->textFormat(), Qt::PlainText);
    }
    QCOMPARE(Child<QLabel>(form.get(), "JvHTLabel1")->textFormat(), Qt::RichText);

    const TMainFormServices system = TMainFormServices::Defaults();
    const QString markup = "Malformed catalogue: the root element is <hr>, not <b>updatelist</b>.";
    std::vector<std::pair<Qt::TextFormat, QString>> seen;
    auto look = [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
          seen.emplace_back(box->textFormat(), box->text());
          box->done(QMessageBox::Cancel);
        }
      }
    };
    QTimer::singleShot(0, look);
    system.show_error(form.get(), markup);
    QTimer::singleShot(0, look);
    system.message_box(form.get(), markup, "Внимание!", QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(seen.size(), size_t{2});
    for (const auto& [format, text] : seen) {
      QCOMPARE(format, Qt::PlainText);
      QCOMPARE(text, markup);
    }
  }
};

QTEST_MAIN(WelcomeTextTest)
#include "welcome_text_test.moc"
