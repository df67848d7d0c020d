#include "device/drivelist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/device/fixture_machine.h"
#include "tests/device/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(DriveList, RemovableReadableVolumesInMountPointOrder) {
  FixtureMachine m(ScratchDir());
  const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/";
  // A USB stick with a labelled partition, mounted twice and bound once more in part.
  m.AddBlockDevice("8:17", usb + "sdb/sdb1", "1");
  m.AddLabel("NAVI", "sdb1");
  m.AddMount("8:17", "/", "mnt/navi-again", "vfat");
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
  EXPECT_EQ(texts, (std::vector<std::string>{m.At("media/NAVI") + " (NAVI)", m.At("media/my stick") + " (Съемный диск)",
                                             m.At("media/sdcard") + " (GARMIN SD)"}));
  EXPECT_EQ(roots, (std::vector<fs::path>{m.At("media/NAVI"), m.At("media/my stick"), m.At("media/sdcard")}));
}

TEST(DriveList, NoMountTableNoEntries) {
  platform::DriveSources sources;
  sources.mountinfo = ScratchDir() / "missing";
  EXPECT_TRUE(checkutils::ListDriveEntries(sources).empty());
}

}  // namespace
