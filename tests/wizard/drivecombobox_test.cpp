// The device page's drive list box in the real window, offscreen: what the closed box, the open
// list and the tooltip show of long roots.
#include "wizard/drivecombobox.h"

#include <QAbstractItemView>
#include <QTest>
#include <string>
#include <utility>
#include <vector>

#include "tests/wizard/wizard_fixture.h"

class DriveComboBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // Two storages of one MTP navigator and a stick with a long root: the closed box shows each label,
  // the open list and the tooltip the whole text.
  void driveListShowsLabelsOfLongRoots() {
    WizardHarness h;
    const std::string mtp = "/run/user/1000/gvfs/mtp:host=Garmin_Drive_52_0000e3a1/";
    for (const auto& [root, label] :
         std::vector<std::pair<std::string, std::string>>{{mtp + "Internal Storage", "Internal Storage"},
                                                          {mtp + "SD Card", "SD Card"},
                                                          {"/media/konstantin/NAVIGATOR-2597-LMT", "NAVI"}}) {
      h.drives.push_back({checkutils::DriveEntryText(root, label), root, root});
    }
    // The device page, as the welcome step leaves it.
    test_support::LoopbackServer server(test_support::kCatalogueBody);
    h.catalogue_url = server.Url();
    auto form = h.Open();
    QTest::mouseClick(Child(form.get(), "NextButt"), Qt::LeftButton);
    QCOMPARE(ActivePage(form.get()), QString("TabSheet1"));
    auto* combo = Child<DriveComboBox>(form.get(), "ComboBox");
    const QFontMetrics metrics = combo->fontMetrics();
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i) {
      combo->setCurrentIndex(i);
      const QString whole = QString::fromStdString(h.drives[i].text);
      QCOMPARE(combo->itemText(i), whole);
      QCOMPARE(combo->toolTip(), whole);
      QCOMPARE(combo->itemData(i, Qt::ToolTipRole).toString(), whole);
      const QString shown = combo->ShownText();
      const QString label = whole.mid(whole.lastIndexOf(" ("));
      QVERIFY2(shown.endsWith(label) && shown.contains(QChar(0x2026)), qPrintable(shown));
      QVERIFY2(metrics.horizontalAdvance(shown) < combo->width() - 10, qPrintable(shown));
      widest = qMax(widest, metrics.horizontalAdvance(whole));
    }
    combo->showPopup();
    QTRY_VERIFY_WITH_TIMEOUT(combo->view()->isVisible(), kGenerousMs);
    QVERIFY(combo->view()->width() > widest);
    combo->hidePopup();
  }
};

QTEST_MAIN(DriveComboBoxTest)
#include "drivecombobox_test.moc"
