// The window's font: the line metrics given to Wine's Tahoma, on small fonts written here, and the
// window's labels breaking as designed with it.
#include "wizard/windowfont.h"

#include <QFile>
#include <QFontMetricsF>
#include <QTest>
#include <map>
#include <string>

#include "tests/wizard/wizard_fixture.h"

namespace {

// Writes a TrueType file of the given tables (tag and bytes) behind a table directory.
QByteArray WriteSfnt(const std::map<std::string, QByteArray>& tables, uint32_t version = 0x00010000) {
  auto u16 = [](QByteArray& out, uint32_t v) { out.append(char(v >> 8)).append(char(v & 0xFF)); };
  auto u32 = [&](QByteArray& out, uint32_t v) { u16(out, v >> 16), u16(out, v & 0xFFFF); };
  QByteArray out;
  u32(out, version);
  u16(out, uint32_t(tables.size()));
  u16(out, 0), u16(out, 0), u16(out, 0);  // search hints, unused by readers
  uint32_t offset = 12 + 16 * uint32_t(tables.size());
  QByteArray body;
  for (const auto& [tag, bytes] : tables) {
    out.append(tag.c_str(), 4);
    u32(out, 0);  // checksum
    u32(out, offset + uint32_t(body.size()));
    u32(out, uint32_t(bytes.size()));
    body.append(bytes);
  }
  return out + body;
}

QByteArray Zeros(int n) { return QByteArray(n, '\0'); }

void Put16(QByteArray& table, int at, uint32_t v) {
  table[at] = char(v >> 8);
  table[at + 1] = char(v & 0xFF);
}

uint32_t Get16(const QByteArray& bytes, qsizetype at) {
  return (uint32_t(uint8_t(bytes[at])) << 8) | uint8_t(bytes[at + 1]);
}

// Offset of a table's entry in the directory.
qsizetype Record(const QByteArray& font, const char* tag) {
  for (qsizetype i = 0; i < qsizetype(Get16(font, 4)); ++i)
    if (font.mid(12 + i * 16, 4) == tag) return 12 + i * 16;
  return -1;
}

qsizetype TableAt(const QByteArray& font, const char* tag) {
  const qsizetype r = Record(font, tag);
  return (qsizetype(Get16(font, r + 8)) << 16) | Get16(font, r + 10);
}

// A font like Wine's Tahoma: 2048 units, Windows metrics 2049 / 423, tighter typographic metrics
// chosen by USE_TYPO_METRICS, and bitmap strikes.
std::map<std::string, QByteArray> TahomaLike() {
  QByteArray head = Zeros(54), hhea = Zeros(36), os2 = Zeros(96);
  Put16(head, 18, 2048);
  Put16(hhea, 4, 2049), Put16(hhea, 6, uint16_t(-423)), Put16(hhea, 8, 0);
  Put16(os2, 62, 0xC0);  // USE_TYPO_METRICS and REGULAR
  Put16(os2, 68, 1566), Put16(os2, 70, uint16_t(-423)), Put16(os2, 72, 59);
  Put16(os2, 74, 2049), Put16(os2, 76, 423);
  return {{"head", head}, {"hhea", hhea}, {"OS/2", os2}, {"EBLC", Zeros(8)}, {"EBDT", Zeros(8)}, {"glyf", Zeros(4)}};
}

}  // namespace

class WindowFontTest : public QObject {
  Q_OBJECT

 private slots:
  void lineMetricsAsWindowsRoundsThem_data() {
    QTest::addColumn<int>("ppem");
    QTest::addColumn<int>("ascender");  // units of the rounded pixels
    QTest::addColumn<int>("descender");
    QTest::newRow("11 px: 11 + 2") << 11 << 2048 << 372;
    QTest::newRow("13 px: 13 + 3") << 13 << 2048 << 472;
    QTest::newRow("16 px: 16 + 3") << 16 << 2048 << 384;
  }

  void lineMetricsAsWindowsRoundsThem() {
    QFETCH(int, ppem);
    QFETCH(int, ascender);
    QFETCH(int, descender);
    const QByteArray original = WriteSfnt(TahomaLike());
    const std::optional<QByteArray> fixed = wizard::WithWindowsLineMetrics(original, ppem);
    QVERIFY(fixed.has_value());
    QCOMPARE(fixed->size(), original.size());
    const qsizetype hhea = TableAt(*fixed, "hhea"), os2 = TableAt(*fixed, "OS/2");
    QCOMPARE(int(Get16(*fixed, hhea + 4)), ascender);
    QCOMPARE(int(Get16(*fixed, hhea + 6)), 0x10000 - descender);
    QCOMPARE(int(Get16(*fixed, hhea + 8)), 0);
    QCOMPARE(int(Get16(*fixed, os2 + 74)), ascender);
    QCOMPARE(int(Get16(*fixed, os2 + 76)), descender);
    QCOMPARE(Get16(*fixed, os2 + 62), 0x40u);  // USE_TYPO_METRICS cleared, the rest kept
    // The bitmap strikes are gone (length zero), every other table is as it was.
    for (const char* tag : {"EBLC", "EBDT"}) QCOMPARE(Get16(*fixed, Record(*fixed, tag) + 14), 0u);
    for (const char* tag : {"head", "glyf"}) {
      const qsizetype r = Record(original, tag);
      QCOMPARE(fixed->mid(r, 16), original.mid(r, 16));
    }
    QCOMPARE(fixed->mid(TableAt(*fixed, "head"), 54), original.mid(TableAt(original, "head"), 54));
  }

  // Whatever the file holds, the fix reads nothing outside it and answers empty when it is not a
  // font it can fix.
  void malformedFontsAreLeftAlone_data() {
    QTest::addColumn<QByteArray>("font");
    auto without = [](const char* tag) {
      auto tables = TahomaLike();
      tables.erase(tag);
      return WriteSfnt(tables);
    };
    auto shortTable = [](const char* tag, int size) {
      auto tables = TahomaLike();
      tables[tag].truncate(size);
      return WriteSfnt(tables);
    };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("collection") << WriteSfnt(TahomaLike(), 0x74746366 /* ttcf */);
    QTest::newRow("no head") << without("head");
    QTest::newRow("no hhea") << without("hhea");
    QTest::newRow("no OS/2") << without("OS/2");
    QTest::newRow("short OS/2") << shortTable("OS/2", 77);
    QTest::newRow("short hhea") << shortTable("hhea", 35);
    QTest::newRow("short head") << shortTable("head", 53);
    QByteArray beyond = WriteSfnt(TahomaLike());
    beyond[Record(beyond, "glyf") + 8] = char(0x7F);  // its offset points far past the end
    QTest::newRow("table past the end") << beyond;
    QByteArray count = WriteSfnt(TahomaLike());
    count[4] = char(0xFF);  // more directory entries than the file holds
    QTest::newRow("directory past the end") << count;
    auto zeroUnits = TahomaLike();
    Put16(zeroUnits["head"], 18, 0);
    QTest::newRow("no units per em") << WriteSfnt(zeroUnits);
  }

  void malformedFontsAreLeftAlone() {
    QFETCH(QByteArray, font);
    QVERIFY(!wizard::WithWindowsLineMetrics(font, 11).has_value());
  }

  void everyTruncationIsSafe() {
    const QByteArray font = WriteSfnt(TahomaLike());
    for (qsizetype n = 0; n < font.size(); ++n) wizard::WithWindowsLineMetrics(font.left(n), 11);
    QVERIFY(wizard::WithWindowsLineMetrics(font, 11).has_value());
  }

  // With Wine's Tahoma (scripts/setup installs it), every label breaks into the lines it was
  // designed with, 13 pixels apart, and the report's ten lines fit their label.
  void labelsBreakAsDesigned() {
    if (!QFile::exists(wizard::kWineTahomaFile)) QSKIP("fonts-wine is not installed");
    WizardHarness h;
    auto form = h.Open();
    QCOMPARE(QFontInfo(form->font()).family(), QString("Tahoma"));
    QCOMPARE(QFontMetricsF(form->font()).lineSpacing(), 13.0);
    struct Designed {
      const char* name;
      QSize size;
    };
    for (const Designed& d : {Designed{"Label6", {147, 26}}, Designed{"Label4", {155, 39}},
                              Designed{"Label7", {98, 52}}, Designed{"Label2", {200, 39}}})
      QCOMPARE(Child(form.get(), d.name)->size(), d.size);
    QVERIFY(qAbs(Child(form.get(), "Label1")->width() - 202) <= 2);  // one line, fitted to its text
    QCOMPARE(Child(form.get(), "Label1")->height(), 13);
    for (const char* fixed : {"Status", "Label3"}) QVERIFY(Child<QLabel>(form.get(), fixed)->sizeHint().height() <= 13);
    auto* report = Child<QLabel>(form.get(), "JvHTLabel1");
    report->setText(
        "У Вас установлен продукт<br>\"Дороги России\"<br><br>Рекомендуется прочитать перед установкой:<br>"
        "<a href=\"http://example.com/info\">http://example.com/info</a><br><br>Доступная версия: 2026.10<br><br>"
        "Ссылка для загрузки:<br><a href=\"http://example.com/download\">http://example.com/download</a>");
    QCOMPARE(report->sizeHint().height(), 130);
    QVERIFY(report->sizeHint().height() <= report->height());
  }
};

QTEST_MAIN(WindowFontTest)
#include "windowfont_test.moc"
