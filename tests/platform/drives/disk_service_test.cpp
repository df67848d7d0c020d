// The desktop's disk service, spoken to for real: udisks' stand-in (python3-dbusmock with the
// service's object layout and property types) on a bus of the test's own. Which file systems count
// as removable, their roots and labels, the signals of plugging, mounting and unplugging, the
// mount request, and the fallback to the mount table where the service is absent.
#include "platform/drives/disk_service.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/drives/drives.h"
#include "tests/device/fixture_machine.h"
#include "tests/support/await.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/udisks_peer.h"

namespace {

namespace fs = std::filesystem;
using test_support::StandInVolume;
using test_support::UdisksPeer;

// (root or device, label, mounted) per volume, in list order.
using Listed = std::vector<std::tuple<std::string, std::string, bool>>;

Listed List(const std::vector<platform::RemovableVolume>& volumes) {
  Listed listed;
  for (const platform::RemovableVolume& v : volumes) {
    listed.emplace_back(v.mounted ? v.root.string() : v.device, v.label, v.mounted);
  }
  return listed;
}

// The list is in order of root (mounted) or device (not mounted); where the scratch folder sits
// decides whether a root comes before "/dev/...", so expectations are put in that order too.
Listed InListOrder(Listed listed) {
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  return listed;
}

// Sources with nothing of the machine's: an empty mount table, no udev labels.
platform::DriveSources NoMachine(const fs::path& dir) {
  platform::DriveSources sources;
  sources.mountinfo = dir / "mountinfo";
  std::ofstream(sources.mountinfo);
  sources.sysfs = dir / "sys";
  sources.by_label = dir / "by-label";
  sources.udev_label = nullptr;
  sources.language = "en";
  return sources;
}

// Takes in the service's signals until `done` holds, for at most five seconds.
bool Await(platform::DiskService& service, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + test_support::kGenerousWait;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{service.event_fd(), POLLIN, 0};
    ::poll(&p, 1, 100);
    service.ProcessEvents();
    if (done()) return true;
  }
  return false;
}

TEST(DiskService, RemovableFileSystemsMountedOrNot) {
  const fs::path dir = test_support::ScratchDir();
  UdisksPeer peer(dir / "bus");
  const std::string media = (dir / "media").string();
  fs::create_directories(media + "/NAVI");
  fs::create_directories(media + "/CAM");
  peer.Add({.name = "sdb1", .label = "NAVI", .device = "/dev/sdb1", .mount_points = {media + "/NAVI", "/mnt/again"}});
  peer.Add({.name = "sdc1", .label = "", .device = "/dev/sdc1"});
  peer.Add(
      {.name = "mmcblk0p1", .label = "GARMIN SD", .device = "/dev/mmcblk0p1", .bus = "sdio", .media_removable = false});
  peer.Add({.name = "sdd",
            .label = "CAM",
            .device = "/dev/sdd",
            .mount_points = {media + "/CAM"},
            .bus = "",
            .removable = false,
            .media_removable = true});
  // Left out: optical and floppy drives, system and ignored devices, a disk whose drive is
  // neither removable media nor a card reader's card, block devices without a file system,
  // and a file system whose mount point cannot be read.
  peer.Add({.name = "sr0", .label = "DVD", .device = "/dev/sr0", .optical = true});
  peer.Add({.name = "sre", .label = "CD", .device = "/dev/sre", .media_compatibility = {"optical_cd"}});
  peer.Add({.name = "fd0", .label = "A", .device = "/dev/fd0", .media_compatibility = {"floppy"}});
  peer.Add({.name = "sda1", .label = "root", .device = "/dev/sda1", .hint_system = true});
  peer.Add({.name = "sde1", .label = "recovery", .device = "/dev/sde1", .hint_ignore = true});
  peer.Add({.name = "sdf1", .label = "esata", .device = "/dev/sdf1", .bus = "ata", .media_removable = false});
  peer.Add({.name = "sdg", .label = "", .device = "/dev/sdg", .usage = "", .filesystem = false});
  peer.Add({.name = "sdh1", .label = "swap", .device = "/dev/sdh1", .usage = "other", .filesystem = false});
  peer.Add({.name = "sdi1", .label = "GONE", .device = "/dev/sdi1", .mount_points = {media + "/gone"}});

  platform::DiskService service;
  ASSERT_TRUE(service.running());
  EXPECT_EQ(List(platform::ListDesktopVolumes(&service, NoMachine(dir))),
            InListOrder({{"/dev/mmcblk0p1", "GARMIN SD", false},
                         {"/dev/sdc1", "", false},
                         {media + "/CAM", "CAM", true},
                         {media + "/NAVI", "NAVI", true}}));
}

// One rule on both sources: removable media, or a memory card reader's card. Each disk as the mount
// table's sysfs shows it and as the service shows it; both list it or both leave it out.
TEST(DiskService, RemovableRuleIsTheMountTables) {
  constexpr char kUsb[] = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/";
  constexpr char kAta[] = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/";
  constexpr char kFirewire[] = "pci0000:00/0000:00:1c.0/fw1/fw1.0/host8/target8:0:0/8:0:0:0/block/";
  struct Disk {
    std::string name;       // the kernel's name of the disk, and the label of its file system
    std::string sysfs;      // the disk's folder under sys/devices
    const char* flag;       // its removable flag
    std::string card_type;  // for a card on the MMC bus: its card's type
    std::string bus;        // the service's ConnectionBus, Removable and MediaRemovable
    bool removable;
    bool media_removable;
    bool listed;
  };
  const std::string sd_slot = "platform/soc/fe320000.mmc/mmc_host/mmc1/mmc1:aaaa";
  const std::string emmc = "platform/soc/fe340000.mmc/mmc_host/mmc0/mmc0:0001";
  const Disk disks[] = {
      {"sdb", std::string(kUsb) + "sdb", "1", "", "usb", true, true, true},              // a USB stick
      {"sdc", std::string(kUsb) + "sdc", "0", "", "usb", true, false, false},            // a USB hard disk
      {"mmcblk1", sd_slot + "/block/mmcblk1", "0", "SD", "sdio", true, false, true},     // an SD card in a slot
      {"mmcblk0", emmc + "/block/mmcblk0", "0", "MMC", "sdio", false, false, false},     // the system's eMMC chip
      {"sdd", std::string(kAta) + "sdd", "0", "", "ata", true, false, false},            // a hot-plugged eSATA disk
      {"sde", std::string(kFirewire) + "sde", "0", "", "ieee1394", true, false, false},  // a FireWire disk
      {"sda", std::string(kAta) + "sda", "0", "", "", false, false, false},              // the system's disk
      {"sdf", std::string(kUsb) + "sdf", "1", "", "usb", true, true, true},              // a card in a USB reader
  };
  const fs::path dir = test_support::ScratchDir();
  FixtureMachine m(dir / "machine");
  UdisksPeer peer(dir / "bus");
  Listed in_table, by_service;
  unsigned minor = 0;
  for (const Disk& d : disks) {
    const std::string number = "8:" + std::to_string(++minor);
    m.AddBlockDevice(number, d.sysfs, d.flag);
    if (!d.card_type.empty()) {
      std::ofstream(m.sources().sysfs / "devices" / fs::path(d.sysfs).parent_path().parent_path() / "type")
          << d.card_type << "\n";
    }
    m.AddMount(number, "/", "media/" + d.name, "vfat");
    peer.Add({.name = d.name,
              .label = d.name,
              .device = "/dev/" + d.name,
              .bus = d.bus,
              .removable = d.removable,
              .media_removable = d.media_removable});
    if (d.listed) {
      in_table.emplace_back(m.At("media/" + d.name), "", true);
      by_service.emplace_back("/dev/" + d.name, d.name, false);
    }
  }
  EXPECT_EQ(List(platform::ListRemovableVolumes(m.sources())), InListOrder(in_table));
  platform::DiskService service;
  ASSERT_TRUE(service.running());
  EXPECT_EQ(List(service.Volumes(NoMachine(dir))), InListOrder(by_service));
}

TEST(DiskService, FollowsPlugMountAndUnplug) {
  const fs::path dir = test_support::ScratchDir();
  UdisksPeer peer(dir / "bus");
  const std::string point = (dir / "NAVI").string();
  fs::create_directories(point);
  platform::DiskService service;
  ASSERT_TRUE(service.running());
  ASSERT_GE(service.event_fd(), 0);
  const platform::DriveSources sources = NoMachine(dir);
  auto listed = [&] { return List(service.Volumes(sources)); };
  EXPECT_EQ(listed(), Listed{});

  peer.Add({.name = "sdb1", .label = "NAVI", .device = "/dev/sdb1"}, /*announce=*/true);
  EXPECT_TRUE(Await(service, [&] { return listed() == Listed{{"/dev/sdb1", "NAVI", false}}; }));
  peer.SetMountPoints("sdb1", {point});
  EXPECT_TRUE(Await(service, [&] { return listed() == Listed{{point, "NAVI", true}}; }));
  peer.Remove("sdb1");
  EXPECT_TRUE(Await(service, [&] { return listed().empty(); }));
}

TEST(DiskService, LabelsFromUdevWhereTheServiceGivesNone) {
  const fs::path dir = test_support::ScratchDir();
  UdisksPeer peer(dir / "bus");
  // "Навигатор" as a Russian Windows writes a FAT label (CP866): the service passes only UTF-8, and
  // cuts the label at its first byte that is not.
  const std::string cp866 = "\x8d\xa0\xa2\xa8\xa3\xa0\xe2\xae\xe0";
  struct Case {
    std::string service_label, udev_label, shown;
  };
  const std::vector<Case> cases = {
      {"", cp866, "Навигатор"}, {"NAVI ", "NAVI \x8d", "NAVI Н"}, {"NAVI", "NAVI", "NAVI"},
      {"NAVI", "", "NAVI"},     {"", "GARMIN SD", "GARMIN SD"},   {"", "", ""},
  };
  std::vector<std::string> udev(cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "sd" + std::string(1, static_cast<char>('b' + i));
    peer.Add({.name = name, .label = cases[i].service_label, .device = "/dev/" + name});
    udev[i + 1] = cases[i].udev_label;  // the n-th device added is 8:n
  }
  platform::DriveSources sources = NoMachine(dir);
  sources.language = "ru";
  sources.udev_label = [&](unsigned major, unsigned minor) {
    return major == 8 && minor < udev.size() ? udev[minor] : std::string();
  };
  platform::DiskService service;
  const std::vector<platform::RemovableVolume> volumes = service.Volumes(sources);
  ASSERT_EQ(volumes.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(volumes[i].label, cases[i].shown) << "service " << cases[i].service_label;
  }
}

TEST(DiskService, MountAnswersTheServicesMountPointOrItsReason) {
  const fs::path dir = test_support::ScratchDir();
  UdisksPeer peer(dir / "bus");
  const std::string point = (dir / "NAVI").string();
  peer.Add({.name = "sdb1", .label = "NAVI", .device = "/dev/sdb1"});
  peer.Add({.name = "sdc1", .label = "LOCKED", .device = "/dev/sdc1"});
  peer.SetMountAnswer("sdb1", point);
  peer.SetMountAnswer("sdc1", "", "org.freedesktop.UDisks2.Error.NotAuthorized", "Not authorized to mount");
  platform::DiskService service;
  const std::vector<platform::RemovableVolume> volumes = service.Volumes(NoMachine(dir));
  ASSERT_EQ(volumes.size(), 2u);

  fs::path mounted;
  std::string error;
  EXPECT_TRUE(platform::MountVolume(volumes[0], &mounted, &error)) << error;
  EXPECT_EQ(mounted, point);
  EXPECT_EQ(peer.MountCalls("sdb1"), 1u);
  EXPECT_FALSE(platform::MountVolume(volumes[1], &mounted, &error));
  EXPECT_EQ(error, "org.freedesktop.UDisks2.Error.NotAuthorized: Not authorized to mount");
  // A mounted volume is not the service's to mount again.
  EXPECT_FALSE(platform::MountVolume(platform::RemovableVolume{.root = point, .label = "NAVI"}, &mounted, &error));
}

TEST(DiskService, MountTableWhereTheServiceIsAbsent) {
  const fs::path dir = test_support::ScratchDir();
  // The MTP storage of a gvfs mount in the mount table: listed with the service's volumes, and alone
  // without them.
  const fs::path gvfs = dir / "gvfs";
  fs::create_directories(gvfs / "mtp:host=Garmin_Drive_52_0000e3a1/Internal Storage");
  platform::DriveSources sources = NoMachine(dir);
  std::ofstream(sources.mountinfo) << "40 1 0:55 / " << gvfs.string()
                                   << " rw shared:1 - fuse.gvfsd-fuse gvfsd-fuse rw\n";
  const std::string storage = (gvfs / "mtp:host=Garmin_Drive_52_0000e3a1/Internal Storage").string();
  {
    UdisksPeer peer(dir / "bus");
    peer.Add({.name = "sdb1", .label = "NAVI", .device = "/dev/sdb1"});
    platform::DiskService service;
    EXPECT_EQ(List(platform::ListDesktopVolumes(&service, sources)),
              InListOrder({{"/dev/sdb1", "NAVI", false}, {storage, "Internal Storage", true}}));
  }
  // A bus without the service, and no bus at all.
  for (const char* address : {"", "unix:path=/nonexistent/bus"}) {
    std::unique_ptr<UdisksPeer> bare;
    if (*address == '\0') {
      bare = std::make_unique<UdisksPeer>(dir / "bare");
      bare->StopService();
    } else {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address, 1);
    }
    platform::DiskService service;
    EXPECT_FALSE(service.running());
    EXPECT_EQ(service.event_fd(), -1);
    EXPECT_EQ(List(platform::ListDesktopVolumes(&service, sources)), (Listed{{storage, "Internal Storage", true}}));
    if (*address != '\0') ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

using Clock = std::chrono::steady_clock;

// A bus that takes the connection and never says a word: each wait on it ends by its deadline (a
// few seconds), not by sd-bus's own 90 s.
TEST(DiskService, SilentBusFailsInTime) {
  const fs::path dir = test_support::ScratchDir();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir / "bus").string();
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);  // connections wait in the backlog, never accepted
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
  Clock::time_point start = Clock::now();
  platform::DiskService service;
  EXPECT_FALSE(service.running());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  // The service's connections given up on leave the backlog, so that the mount's own shows.
  for (pollfd pending{listener, POLLIN, 0}; ::poll(&pending, 1, 0) == 1;) ::close(::accept(listener, nullptr, nullptr));
  // A mount on a connection of its own, and a stop that gives it up sooner: once its connection
  // waits in the backlog.
  std::atomic<bool> stop = false;
  Clock::time_point stopped_at;
  std::thread stopper([&] {
    pollfd connected{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&connected, 1, 30000), 1);
    stopped_at = Clock::now();
    stop = true;
  });
  fs::path mounted;
  std::string error;
  EXPECT_FALSE(platform::MountVolumeUnlessStopped(
      platform::RemovableVolume{.device = "/dev/sdb1", .mounted = false, .mount_object = "/x"}, &mounted, &error,
      [&] { return stop.load(); }));
  const Clock::time_point ended_at = Clock::now();
  stopper.join();
  EXPECT_LT(ended_at - stopped_at, std::chrono::seconds(3));
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ::close(listener);
}

// Started without a bus call; the first listing connects.
TEST(DiskService, StartsLater) {
  const fs::path dir = test_support::ScratchDir();
  UdisksPeer peer(dir / "bus");
  peer.Add({.name = "sdb1", .label = "NAVI", .device = "/dev/sdb1"});
  platform::DiskService service(platform::DiskService::Start::kLater);
  EXPECT_FALSE(service.running());
  EXPECT_EQ(service.event_fd(), -1);
  EXPECT_EQ(List(platform::ListDesktopVolumes(&service, NoMachine(dir))), (Listed{{"/dev/sdb1", "NAVI", false}}));
  EXPECT_TRUE(service.running());
  EXPECT_GE(service.event_fd(), 0);
}

// The service ends (its disks go with it) and starts again: what it finds at its start, never
// announced, is read afresh; what is plugged later is announced.
TEST(DiskService, FollowsTheServiceEndingAndStarting) {
  const fs::path dir = test_support::ScratchDir();
  UdisksPeer peer(dir / "bus");
  peer.Add({.name = "sdb1", .label = "NAVI", .device = "/dev/sdb1"});
  platform::DiskService service;
  const platform::DriveSources sources = NoMachine(dir);
  auto listed = [&] { return List(service.Volumes(sources)); };
  ASSERT_EQ(listed(), (Listed{{"/dev/sdb1", "NAVI", false}}));
  peer.StopService();
  EXPECT_TRUE(Await(service, [&] { return listed().empty(); }));
  peer.StartService({{.name = "sdc1", .label = "CARD", .device = "/dev/sdc1"}});
  EXPECT_TRUE(Await(service, [&] { return listed() == Listed{{"/dev/sdc1", "CARD", false}}; }));
  peer.Add({.name = "sdd1", .label = "MAPS", .device = "/dev/sdd1"}, /*announce=*/true);
  EXPECT_TRUE(Await(service, [&] {
    return listed() == InListOrder({{"/dev/sdc1", "CARD", false}, {"/dev/sdd1", "MAPS", false}});
  }));
}

// A file system that comes to a block device the service published without one (a card put into a
// reader, a volume probed late) is listed, every time: after the first reading, after another such
// file system, and after the service started again with the disks plugged.
TEST(DiskService, FollowsFileSystemsAddedToKnownDevices) {
  const fs::path dir = test_support::ScratchDir();
  UdisksPeer peer(dir / "bus");
  auto reader = [](const std::string& name) {
    return StandInVolume{.name = name, .label = "", .device = "/dev/" + name, .usage = "", .filesystem = false};
  };
  peer.Add(reader("sdb"));
  peer.Add(reader("sdc"));
  platform::DiskService service;
  ASSERT_TRUE(service.running());
  const platform::DriveSources sources = NoMachine(dir);
  auto listed = [&] { return List(service.Volumes(sources)); };
  ASSERT_EQ(listed(), Listed{});
  peer.AddMedium("sdb", "CARD");
  EXPECT_TRUE(Await(service, [&] { return listed() == Listed{{"/dev/sdb", "CARD", false}}; }));
  peer.AddMedium("sdc", "MAPS");
  EXPECT_TRUE(Await(service, [&] {
    return listed() == InListOrder({{"/dev/sdb", "CARD", false}, {"/dev/sdc", "MAPS", false}});
  }));
  peer.StopService();
  EXPECT_TRUE(Await(service, [&] { return listed().empty(); }));
  peer.StartService({reader("sdd"), {.name = "sde1", .label = "NAVI", .device = "/dev/sde1"}});
  EXPECT_TRUE(Await(service, [&] { return listed() == Listed{{"/dev/sde1", "NAVI", false}}; }));
  peer.AddMedium("sdd", "LATE");
  EXPECT_TRUE(Await(service, [&] {
    return listed() == InListOrder({{"/dev/sdd", "LATE", false}, {"/dev/sde1", "NAVI", false}});
  }));
}

// A navigator among thousands of other disks is found: the model keeps only what can make a
// removable volume.
TEST(DiskService, NavigatorAmongThousandsOfDisks) {
  const fs::path dir = test_support::ScratchDir();
  UdisksPeer peer(dir / "bus");
  peer.AddIdleDisks(5000);
  peer.Add({.name = "sdz1", .label = "NAVI", .device = "/dev/sdz1"});
  platform::DiskService service;
  ASSERT_TRUE(service.running());
  EXPECT_EQ(List(service.Volumes(NoMachine(dir))), (Listed{{"/dev/sdz1", "NAVI", false}}));
  EXPECT_EQ(service.note(), "");
}

// A stop during a mount ends the wait at once, not after the mount's 15 s.
TEST(DiskService, StopDuringMount) {
  const fs::path dir = test_support::ScratchDir();
  UdisksPeer peer(dir / "bus");
  peer.Add({.name = "sdb1", .label = "NAVI", .device = "/dev/sdb1"});
  peer.SetMountAnswer("sdb1", (dir / "NAVI").string());
  peer.SetMountDelay(10);
  platform::DiskService service;
  const std::vector<platform::RemovableVolume> volumes = service.Volumes(NoMachine(dir));
  ASSERT_EQ(volumes.size(), 1u);
  std::atomic<bool> stop = false;
  Clock::time_point stopped_at;
  std::thread stopper([&] {
    EXPECT_TRUE(peer.WaitForMountCall());  // the service holds the mount now
    stopped_at = Clock::now();
    stop = true;
  });
  fs::path mounted;
  std::string error;
  EXPECT_FALSE(platform::MountVolumeUnlessStopped(volumes[0], &mounted, &error, [&] { return stop.load(); }));
  const Clock::time_point ended_at = Clock::now();
  stopper.join();
  EXPECT_EQ(error, "stopped");
  EXPECT_LT(ended_at - stopped_at, std::chrono::seconds(3));
}

}  // namespace
