// The watcher in process, without the disk service: the drive follower on a fixture mount table and
// sysfs tree (the kernel's wake-up cannot be had on a fixture file: the poll finds each change), the
// catalogue on the loopback server. A mount is checked once per mount, an MTP storage that gvfs
// shows is found by the poll, the notification seam hears only of updates, and a stop ends the
// watch at once.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_watch.h"
#include "device/locator.h"
#include "platform/process/wakeup.h"
#include "tests/cli/cli_fixture.h"
#include "tests/device/fixture_machine.h"
#include "tests/support/await.h"
#include "tests/support/loopback_server.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class WatchRun : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir();
    fs::create_directories(dir_ / "tmp");
    machine_ = std::make_unique<FixtureMachine>(dir_ / "machine");
    server_.Serve(test_support::kCataloguePath, kCatalogue);
    services_.check.temp_dir = [this] { return (dir_ / "tmp").string() + "/"; };
    services_.check.catalogue_path = dir_ / "tmp/watch.xml";
    services_.check.stop = &stop_;
    // The fixture's files change under the listing: a change and a listing take turns.
    services_.list_drives = [this] {
      std::lock_guard<std::mutex> lock(machine_mu_);
      std::vector<checkutils::DriveEntry> entries = checkutils::ListDriveEntries(machine_->sources());
      ++listings_;
      return entries;
    };
    services_.mount_table = machine_->sources().mountinfo;
    services_.poll = milliseconds(20);
    services_.has_candidates = [](const fs::path& root) {
      return checkutils::HasCandidateMapFile(root, {}, platform::FileSource::System());
    };
    services_.notify = [this](const std::string&, const std::vector<cli::CliMatch>& matches) {
      std::lock_guard<std::mutex> lock(mu_);
      notified_.push_back(matches);
    };
    services_.stop_descriptor = wake_.descriptor();
    sink_.out = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    };
    sink_.note = [this](const std::string& note) {
      std::lock_guard<std::mutex> lock(mu_);
      notes_.push_back(note);
    };
    sink_.path_utf8 = [](const std::string& native) { return native; };
    options_.watch = true;
    options_.url = server_.Url();
    runner_ = std::thread([this] { cli::RunWatch(options_, services_, sink_); });
  }
  void TearDown() override {
    if (runner_.joinable()) EndWatch();
  }
  // Stops the watch; how long it took to end.
  milliseconds EndWatch() {
    const auto at = std::chrono::steady_clock::now();
    stop_.Stop("Stopped by the test.");
    wake_.Signal();
    runner_.join();
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - at);
  }
  void Change(const std::function<void(FixtureMachine&)>& change) {
    std::lock_guard<std::mutex> lock(machine_mu_);
    change(*machine_);
  }
  std::vector<std::string> WaitForLines(size_t count) {
    test_support::Await([&] {
      std::lock_guard<std::mutex> lock(mu_);
      return lines_.size() >= count;
    });
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // Waits until a listing that began after every change so far has ended. Its answer is taken in
  // before any later listing's: whatever the test checks after a later line has heard of it.
  bool ListedSinceNow() {
    int after = 0;
    {
      std::lock_guard<std::mutex> lock(machine_mu_);  // no listing runs meanwhile
      after = listings_ + 1;
    }
    return test_support::Await([&] {
      std::lock_guard<std::mutex> lock(machine_mu_);
      return listings_ >= after;
    });
  }

  fs::path dir_;
  std::unique_ptr<FixtureMachine> machine_;
  std::mutex machine_mu_;
  int listings_ = 0;  // listings ended; guarded by machine_mu_
  test_support::LoopbackServer server_;
  updatelist::DownloadStop stop_;
  platform::Wakeup wake_;
  cli::WatchServices services_;
  cli::WatchSink sink_;
  cli::CliOptions options_;
  std::thread runner_;
  std::mutex mu_;
  std::vector<std::string> lines_, notes_;
  std::vector<std::vector<cli::CliMatch>> notified_;
};

TEST_F(WatchRun, ChecksEachMountOfTheMountTableOnce) {
  const fs::path navi = machine_->At("media/NAVI");
  const fs::path stick = machine_->At("media/STICK");
  WriteNavigator(navi, {{"Garmin/gmapsupp.img", {200}}});
  WriteNavigator(stick, {});
  const std::string line =
      navi.string() + ": update: Европа; 7.1; http://maps.example/get/200; http://maps.example/info/200\n";
  Change([](FixtureMachine& m) {
    m.AddBlockDevice("8:17", "pci0000:00/usb1/1-2/host6/target6:0:0/6:0:0:0/block/sdb/sdb1", "1");
    m.AddBlockDevice("8:33", "pci0000:00/usb1/1-3/host7/target7:0:0/7:0:0:0/block/sdc/sdc1", "1");
    m.AddMount("8:33", "/", "media/STICK", "vfat");
  });
  ASSERT_TRUE(ListedSinceNow());
  Change([](FixtureMachine& m) { m.AddMount("8:17", "/", "media/NAVI", "vfat"); });
  EXPECT_EQ(WaitForLines(1), std::vector<std::string>({line}));
  EXPECT_EQ(server_.RequestCount(), 1);  // a stick without map files costs no download
  ASSERT_TRUE(ListedSinceNow());         // a poll while the navigator stays...
  Change([](FixtureMachine& m) { m.RemoveMount("media/NAVI"); });
  ASSERT_TRUE(ListedSinceNow());
  Change([](FixtureMachine& m) { m.AddMount("8:17", "/", "media/NAVI", "vfat", false); });
  EXPECT_EQ(WaitForLines(2), std::vector<std::string>({line, line}));
  EXPECT_EQ(server_.RequestCount(), 2);  // ...checked nothing again

  const milliseconds took = EndWatch();
  std::printf("stop to end (waiting, in process): %lld ms\n", static_cast<long long>(took.count()));
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_EQ(lines_.size(), 2u);
  ASSERT_EQ(notified_.size(), 2u);
  ASSERT_EQ(notified_[0].size(), 1u);
  EXPECT_EQ(notified_[0][0].root, navi.string());
  EXPECT_EQ(notified_[0][0].product.Region, "Европа");
  EXPECT_EQ(notified_[0][0].product.Version, "7.1");
  EXPECT_EQ(notes_, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir_ / "tmp/Ulvenor.xml"));  // the wizard's catalogue stays the wizard's
}

// Nothing found is a line and no notification; an MTP storage appears with no mount: the poll
// finds it.
TEST_F(WatchRun, FindsMtpStoragesAndNotifiesOnlyUpdates) {
  Change([](FixtureMachine& m) { m.AddMount("0:55", "/", "run/user/1000/gvfs", "fuse.gvfsd-fuse"); });
  ASSERT_TRUE(ListedSinceNow());
  // Laid out aside, then moved in at once: the poll never sees half a navigator.
  const fs::path ready = dir_ / "ready";
  WriteNavigator(ready / "Internal Storage", {{"GARMIN/GMAPSUPP.IMG", {999}}});
  const fs::path device = machine_->At("run/user/1000/gvfs/mtp:host=Vendor_Navi_0001");
  fs::rename(ready, device);
  const std::vector<std::string> lines = WaitForLines(1);
  EXPECT_EQ(lines, std::vector<std::string>({(device / "Internal Storage").string() + ": none: " + kNoMaps + "\n"}));
  EndWatch();
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_TRUE(notified_.empty());
}

}  // namespace
}  // namespace cli_test
