#include "device/drivelist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/device/fixture_machine.h"
#include "tests/device/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(DriveList, RemovableReadableVolumesInMountPointOrder) {
  FixtureMachine m(ScratchDir());
  const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/";
  // A USB stick with a labelled partition, mounted twice and bound once more in part: listed at its
  // first mount in the table, not at the alphabetically first.
  m.AddBlockDevice("8:17", usb + "sdb/sdb1", "1");
  m.AddLabel("NAVI", "sdb1");
  m.AddMount("8:17", "/", "run/media/NAVI", "vfat");
  m.AddMount("8:17", "/", "media/NAVI", "vfat");
  m.AddMount("8:17", "/Garmin", "media/bound", "vfat");
  // An SD card, whose removable flag is 0: it counts as an MMC card. Its label has a blank.
  m.AddBlockDevice("179:1", "platform/soc/fe320000.mmc/mmc_host/mmc1/mmc1:aaaa/block/mmcblk1/mmcblk1p1", "0");
  m.AddLabel("GARMIN\\x20SD", "mmcblk1p1");
  const fs::path sd_card = m.sources().sysfs / "devices/platform/soc/fe320000.mmc/mmc_host/mmc1/mmc1:aaaa";
  std::ofstream(sd_card / "type") << "SD\n";
  m.AddMount("179:1", "/", "media/sdcard", "exfat");
  // An unlabelled stick without a partition table, on a mount point with a blank.
  m.AddBlockDevice("8:48", usb + "sdd", "1");
  m.AddMount("8:48", "/", "media/my stick", "vfat");
  // Left out: a fixed disk, a card reader slot without a card, a loop device, virtual and network
  // file systems, a stick whose mount point cannot be read, a stick hidden by a later mount.
  m.AddBlockDevice("8:1", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1", "0");
  m.AddLabel("system", "sda1");
  m.AddMount("8:1", "/", "media/fixed", "ext4");
  // The system's own eMMC chip: on the MMC bus too, but its card is of type MMC, not SD.
  m.AddBlockDevice("179:2", "platform/soc/fe340000.mmc/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p2", "0");
  std::ofstream(m.sources().sysfs / "devices/platform/soc/fe340000.mmc/mmc_host/mmc0/mmc0:0001/type") << "MMC\n";
  m.AddMount("179:2", "/", "media/emmc", "ext4");
  m.AddBlockDevice("8:32", usb + "sdc", "1");
  m.AddBlockDevice("7:0", "virtual/block/loop0", "0");
  m.AddMount("7:0", "/", "media/image", "iso9660");
  m.AddMount("0:45", "/", "media/ram", "tmpfs");
  m.AddMount("0:52", "/", "media/share", "nfs4");
  m.AddBlockDevice("8:64", usb + "sde", "1");
  m.AddMount("8:64", "/", "media/gone", "vfat", /*create=*/false);
  m.AddBlockDevice("8:81", usb + "sdf/sdf1", "1");
  m.AddMount("8:81", "/", "media/stacked", "vfat");
  m.AddMount("0:46", "/", "media/stacked", "tmpfs");

  const std::vector<checkutils::DriveEntry> entries = checkutils::ListDriveEntries(m.sources());

  std::vector<std::string> texts;
  std::vector<fs::path> roots;
  for (const checkutils::DriveEntry& e : entries) {
    texts.push_back(e.text);
    roots.push_back(e.root);
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{m.At("media/my stick") + " (Съемный диск)", m.At("media/sdcard") + " (GARMIN SD)",
                                      m.At("run/media/NAVI") + " (NAVI)"}));
  EXPECT_EQ(roots, (std::vector<fs::path>{m.At("media/my stick"), m.At("media/sdcard"), m.At("run/media/NAVI")}));

  // With the system's own label source, the fixture's folders (no mounts of their devices) state
  // no label: the machine's own file system does not lend them its label.
  platform::DriveSources system_labels = m.sources();
  system_labels.file_system_label = platform::FileSystemLabel;
  std::vector<std::string> again;
  for (const checkutils::DriveEntry& e : checkutils::ListDriveEntries(system_labels)) again.push_back(e.text);
  EXPECT_EQ(again, texts);
}

constexpr char kUsb[] = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/";
constexpr char kUsb2[] = "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host7/target7:0:0/7:0:0:0/block/";
constexpr char kGvfs[] = "run/user/1000/gvfs";
// "Навигатор" as a Russian Windows writes it in a FAT label: CP866, and udev's escape of it.
constexpr char kNavigatorCp866[] = "\x8d\xa0\xa2\xa8\xa3\xa0\xe2\xae\xe0";
constexpr char kNavigatorCp866Escaped[] = "\\x8d\\xa0\\xa2\\xa8\\xa3\\xa0\\xe2\\xae\\xe0";

// A USB stick with one partition, mounted at media/<name>.
void AddStick(FixtureMachine& m, const std::string& number, const std::string& disk, const std::string& name) {
  m.AddBlockDevice(number, std::string(kUsb) + disk + "/" + disk + "1", "1");
  m.AddMount(number, "/", "media/" + name, "vfat");
}

struct DriveCase {
  std::string name;
  std::function<void(FixtureMachine&)> build;
  std::vector<std::pair<std::string, std::string>> listed;  // mount point under the base, label
};

std::vector<DriveCase> DriveCases() {
  return {
      {"OpticalDiscAndFloppyLeftOut",
       [](FixtureMachine& m) {
         m.AddBlockDevice("11:0", std::string(kUsb) + "sr0", "1");
         m.AddMount("11:0", "/", "media/cdrom", "iso9660");
         m.AddBlockDevice("2:0", "platform/floppy.0/block/fd0", "1");
         m.AddMount("2:0", "/", "media/floppy", "vfat");
         // A CD/DVD drive the SCSI layer names otherwise: its type tells.
         m.AddBlockDevice("8:32", std::string(kUsb2) + "sdc", "1");
         fs::create_directories(m.sources().sysfs / "devices" / kUsb2 / "sdc/device");
         std::ofstream(m.sources().sysfs / "devices" / kUsb2 / "sdc/device/type") << "5\n";
         m.AddMount("8:32", "/", "media/dvd", "udf");
         AddStick(m, "8:17", "sdb", "NAVI");
       },
       {{"media/NAVI", ""}}},
      {"TwoNavigatorsWithOneLabelEachHaveIt",
       [](FixtureMachine& m) {
         AddStick(m, "8:17", "sdb", "NAVI");
         AddStick(m, "8:33", "sdc", "NAVI1");
         m.AddUdevLabel("8:17", "NAVI");
         m.AddUdevLabel("8:33", "NAVI");
         m.AddLabel("NAVI", "sdc1");  // udev keeps one link per label
       },
       {{"media/NAVI", "NAVI"}, {"media/NAVI1", "NAVI"}}},
      {"UdevRecordBeforeFileSystemBeforeByLabel",
       [](FixtureMachine& m) {
         AddStick(m, "8:17", "sdb", "a");
         m.AddUdevLabel("8:17", "GARMIN\\x20SD");
         m.AddFileSystemLabel("media/a", "FROM FS");
         m.AddLabel("BY-LABEL", "sdb1");
         AddStick(m, "8:33", "sdc", "b");
         m.AddFileSystemLabel("media/b", "FROM FS");
         m.AddLabel("BY-LABEL2", "sdc1");
         AddStick(m, "8:49", "sdd", "c");
         m.AddUdevLabel("8:49", "");  // a record without a label
         m.AddLabel("ONLY\\x20LINK", "sdd1");
       },
       {{"media/a", "GARMIN SD"}, {"media/b", "FROM FS"}, {"media/c", "ONLY LINK"}}},
      {"Cp866LabelUnderRussian",
       [](FixtureMachine& m) {
         m.SetLanguage("ru");
         AddStick(m, "8:17", "sdb", "a");
         m.AddUdevLabel("8:17", kNavigatorCp866Escaped);
         AddStick(m, "8:33", "sdc", "b");
         m.AddFileSystemLabel("media/b", kNavigatorCp866);
         AddStick(m, "8:49", "sdd", "c");
         m.AddUdevLabel("8:49", "\xd0\x9d\xd0\x90\xd0\x92\xd0\x98");  // UTF-8 "НАВИ" stays as it is
       },
       {{"media/a", "Навигатор"}, {"media/b", "Навигатор"}, {"media/c", "НАВИ"}}},
      {"Cp866LabelUnderUkrainian",
       [](FixtureMachine& m) {
         m.SetLanguage("uk");
         AddStick(m, "8:17", "sdb", "a");
         m.AddUdevLabel("8:17", "\\xf4\\xf2");
       },
       {{"media/a", "ЇЄ"}}},
      {"Cp866LabelUnderBelarusian",
       [](FixtureMachine& m) {
         m.SetLanguage("be");
         AddStick(m, "8:17", "sdb", "a");
         m.AddUdevLabel("8:17", "\\xf6");
       },
       {{"media/a", "Ў"}}},
      {"Cp437LabelUnderEnglish",
       [](FixtureMachine& m) {
         AddStick(m, "8:17", "sdb", "a");
         m.AddUdevLabel("8:17", "M\\x81NCHEN\\x9b");
       },
       {{"media/a", "MüNCHEN¢"}}},
      {"Cp850LabelUnderGerman",
       [](FixtureMachine& m) {
         m.SetLanguage("de");
         AddStick(m, "8:17", "sdb", "a");
         m.AddUdevLabel("8:17", "M\\x81NCHEN\\x9b");
       },
       {{"media/a", "MüNCHENø"}}},
      {"MtpStoragesOfOneDevice",
       [](FixtureMachine& m) {
         m.AddMount("0:55", "/", kGvfs, "fuse.gvfsd-fuse");
         fs::create_directories(m.At(std::string(kGvfs) + "/mtp:host=Garmin_Drive_52_0000e3a1/Internal Storage"));
         fs::create_directories(m.At(std::string(kGvfs) + "/mtp:host=Garmin_Drive_52_0000e3a1/SD Card"));
         // Other gvfs locations and other FUSE mounts are no navigators.
         fs::create_directories(m.At(std::string(kGvfs) + "/smb-share:server=nas,share=maps/Garmin"));
         m.AddMount("0:56", "/", "home/user/remote", "fuse.sshfs");
         AddStick(m, "8:17", "sdb", "NAVI");
         m.AddUdevLabel("8:17", "NAVI");
       },
       {{"media/NAVI", "NAVI"},
        {std::string(kGvfs) + "/mtp:host=Garmin_Drive_52_0000e3a1/Internal Storage", "Internal Storage"},
        {std::string(kGvfs) + "/mtp:host=Garmin_Drive_52_0000e3a1/SD Card", "SD Card"}}},
      {"MtpStoragesOfTwoDevicesNameTheirDevice",
       [](FixtureMachine& m) {
         m.AddMount("0:55", "/", kGvfs, "fuse.gvfsd-fuse");
         fs::create_directories(m.At(std::string(kGvfs) + "/mtp:host=Garmin_Drive_52_0000e3a1/Internal Storage"));
         fs::create_directories(
             m.At(std::string(kGvfs) + "/mtp:host=Garmin_DriveSmart%2066_0000ff02/Internal Storage"));
       },
       {{std::string(kGvfs) + "/mtp:host=Garmin_DriveSmart%2066_0000ff02/Internal Storage",
         "Garmin DriveSmart 66: Internal Storage"},
        {std::string(kGvfs) + "/mtp:host=Garmin_Drive_52_0000e3a1/Internal Storage",
         "Garmin Drive 52: Internal Storage"}}},
  };
}

void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

class DriveCaseTest : public testing::TestWithParam<DriveCase> {};

TEST_P(DriveCaseTest, Lists) {
  const DriveCase& c = GetParam();
  FixtureMachine m(ScratchDir());
  c.build(m);
  std::vector<std::string> expected;
  for (const auto& [root, label] : c.listed) expected.push_back(checkutils::DriveEntryText(m.At(root), label));
  std::vector<std::string> texts;
  for (const checkutils::DriveEntry& e : checkutils::ListDriveEntries(m.sources())) {
    texts.push_back(e.text);
    EXPECT_EQ(e.text.rfind(e.root.string() + " (", 0), 0u) << e.text;
  }
  EXPECT_EQ(texts, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriveCaseTest, testing::ValuesIn(DriveCases()),
                         [](const testing::TestParamInfo<DriveCase>& info) { return info.param.name; });

// Control characters, line separators and bytes that are not UTF-8 of a label or a mount point are
// shown as '?': no line break or escape sequence reaches the list.
TEST(DriveList, ControlCharactersShowAsQuestionMarks) {
  const struct {
    std::string root, label, text;
  } cases[] = {
      {"/media/a", "NA\nVI", "/media/a (NA?VI)"},
      {"/media/a\tb", "", "/media/a?b (Съемный диск)"},
      {"/media/\x1b[2J", "\x7f\u0085Ж", "/media/?[2J (??Ж)"},
      {"/media/Навигатор", "Карта", "/media/Навигатор (Карта)"},
      {"/media/a\xff"
       "b\xd0",
       "NAVI\u2028x", "/media/a?b? (NAVI?x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(checkutils::DriveEntryText(c.root, c.label), c.text) << c.text;
}

// The closed list box keeps what tells drives apart: the root gives way in its middle down to its
// start, then the label in its middle, keeping its end; neither is cut across the other.
TEST(DriveList, FittedTextKeepsTheRootsStartAndTheLabelsEnd) {
  // One unit per character, as a monospaced font would measure.
  const auto width = [](const std::string& text) {
    int n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  };
  const auto entry = [](const std::string& root, const std::string& label) {
    return checkutils::DriveEntry{checkutils::DriveEntryText(root, label), root, checkutils::ShownText(root)};
  };
  const std::string mtp = "/run/user/1000/gvfs/mtp:host=Garmin_Drive_52_0000e3a1/";
  const struct {
    checkutils::DriveEntry entry;
    int available;
    std::string shown;
  } cases[] = {
      {entry("/media/NAVI", "NAVI"), 18, "/media/NAVI (NAVI)"},
      {entry(mtp + "SD Card", "SD Card"), 34, "/run/user/1…e3a1/SD Card (SD Card)"},
      {entry(mtp + "Internal Storage", "Internal Storage"), 40, "/run/user/…al Storage (Internal Storage)"},
      {entry("/media/Пользователь/ОЧЕНЬ-ДЛИННОЕ-ИМЯ", ""), 30, "/media/…НОЕ-ИМЯ (Съемный диск)"},
      // Two storages of one device in a narrow box: each keeps the start of its root and its label.
      {entry(mtp + "Internal Storage", "Internal Storage"), 22, "/run/u… (Int… Storage)"},
      {entry(mtp + "SD Card", "SD Card"), 20, "/run/u…ard (SD Card)"},
      // A label too long for any root: the root keeps its start, the label its end.
      {entry(mtp + "Internal Storage", "Internal Storage (NAVI)"), 30, "/run/u… (Intern…torage (NAVI))"},
      {entry("/media/user/NAVI", "ОЧЕНЬ ДЛИННАЯ МЕТКА ТОМА НАВИГАТОРА"), 30, "/media… (ОЧЕНЬ …МА НАВИГАТОРА)"},
      // Narrower than the least of both: the root goes before the label's last character.
      {entry("/media/user/STICK", "NAVI"), 5, "… (…I)"},
  };
  for (const auto& c : cases) {
    const std::string shown = checkutils::FittedEntryText(c.entry, width, c.available);
    EXPECT_EQ(shown, c.shown);
    if (width(c.entry.text) > c.available && c.available >= 7) {
      EXPECT_LE(width(shown), c.available) << shown;
    }
  }
}

TEST(DriveList, NoMountTableNoEntries) {
  platform::DriveSources sources;
  sources.mountinfo = ScratchDir() / "missing";
  EXPECT_TRUE(checkutils::ListDriveEntries(sources).empty());
}

}  // namespace
