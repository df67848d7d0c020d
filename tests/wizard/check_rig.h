// The rig of the whole-check tests: a catalogue served over loopback HTTP and a navigator of map
// files written by the test, found through fixture mount-table and sysfs trees.
#pragma once

#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/device/fixture_machine.h"
#include "tests/wizard/wizard_fixture.h"
#include "tools/mapfile_writer.h"

namespace fs = std::filesystem;
namespace mw = mapfile_writer;

using test_support::kCataloguePath;

struct Product {
  std::string id;
  std::string region;
  std::string version = "2026.10";
  std::string url = "http://maps.example/download";
  std::string infourl = "http://maps.example/info";
};

inline std::string Catalogue(const std::vector<Product>& products) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updatelist isotime=\"2026-12-01T10:00:00\">\n";
  for (const Product& p : products) {
    xml += "  <product id=\"" + p.id + "\"><region>" + p.region + "</region><version>" + p.version + "</version><url>" +
           p.url + "</url><infourl>" + p.infourl + "</infourl></product>\n";
  }
  return xml + "</updatelist>\n";
}

// An IMG map file whose MPS subfile declares the given product ids.
inline void WriteMap(const fs::path& file, const std::vector<uint16_t>& ids) {
  std::vector<mw::Record> records = {{'V', {1, 2, 3, 4}}};
  for (uint16_t id : ids) records.push_back({'F', mw::ProductData(id)});
  mw::WriteFile(file, mw::Build(mw::TypicalImg(records)));
}

// The catalogue as a peer trickles it: the root element's start tag at once, then blanks between
// elements for as long as the test likes, then the entries and the end.
inline test_support::TrickleScript TrickledCatalogue(const std::vector<Product>& products) {
  const std::string xml = Catalogue(products);
  const size_t root = xml.find("<updatelist");
  const size_t body = xml.find('>', root) + 1;
  return {test_support::kOpenEndedHead + xml.substr(root, body - root), " ", 0, xml.substr(body)};
}

// Counts the paint events of the widget it watches.
struct PaintCounter : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

// One navigator, /media/NAVI, on a USB stick.
struct Rig {
  WizardHarness h;
  test_support::LoopbackServer server;
  std::unique_ptr<FixtureMachine> machine;
  fs::path navigator;

  Rig() {
    machine = std::make_unique<FixtureMachine>(fs::path(h.dir.path().toStdString()) / "machine");
    machine->AddBlockDevice("8:17", "pci0000:00/usb1/1-2/host6/target6:0:0/6:0:0:0/block/sdb/sdb1", "1");
    machine->AddLabel("NAVI", "sdb1");
    machine->AddMount("8:17", "/", "media/NAVI", "vfat");
    navigator = machine->At("media/NAVI");
    h.drive_sources = machine->sources();
    h.catalogue_url = server.Url(kCataloguePath);
  }
  std::string CataloguePath() const { return (h.temp / "Ulvenor.xml").string(); }
  std::vector<std::string> LoaderLines() const {
    return {"Start download xml " + CataloguePath() + "...", "Download xml finished", "Loading xml: " + CataloguePath(),
            "2026-12-01T10:00:00", "XML loaded."};
  }
};

inline void Click(TMainForm& form, const char* button) { QTest::mouseClick(Child(&form, button), Qt::LeftButton); }
inline void ChooseFirstDrive(TMainForm& form) {
  auto* combo = Child<QComboBox>(&form, "ComboBox");
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_Down);
}
inline void ExpectButtons(TMainForm& form, bool next, bool back, bool cancel, const QString& caption) {
  QCOMPARE(Child(&form, "NextButt")->isEnabled(), next);
  QCOMPARE(Child(&form, "BackButt")->isEnabled(), back);
  QCOMPARE(Child(&form, "Button4")->isEnabled(), cancel);
  QCOMPARE(Child<QPushButton>(&form, "NextButt")->text(), caption);
}

// Runs a whole check against `products` with a navigator holding `installed`; returns the form on
// its result page.
inline std::unique_ptr<TMainForm> RunCheck(Rig& rig, const std::vector<Product>& products,
                                           const std::vector<uint16_t>& installed) {
  rig.server.Serve(kCataloguePath, Catalogue(products));
  if (!installed.empty()) WriteMap(rig.navigator / "Garmin/gmapsupp.img", installed);
  auto form = rig.h.Open();
  Click(*form, "NextButt");
  if (ActivePage(form.get()) != "TabSheet1") return form;
  ChooseFirstDrive(*form);
  Click(*form, "NextButt");
  return form;
}
