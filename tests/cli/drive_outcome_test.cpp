// What ulvenor-check tells of a navigator whose drive misbehaves (a real FUSE file system,
// tests/support/hung_drive.py, in a mount namespace of the test's own): a drive that does not answer
// at any step is "not searched" because it did not answer in time, one whose map file fails its
// reads is searched with that file named and its cause; the user's message stays "nothing found".
// Each in the JSON, on standard error and in the run log. Exits 77 (skipped) where no namespace, no
// FUSE or no fusepy can be had.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/hung_drive.h"

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool LogHas(const std::vector<std::string>& log, const std::string& part) {
  for (const std::string& line : log) {
    if (Has(line, part)) return true;
  }
  return false;
}

// One drive per row: which call misbehaves, and how.
struct Fault {
  const char* kind;   // root, list, stat, read
  const char* delay;  // never, eio
  bool late;          // not searched: it did not answer in time
};

TEST(DriveOutcome, EachFaultIsToldForWhatItIs) {
  const Fault faults[] = {
      {"root", "never", true}, {"list", "never", true}, {"stat", "never", true},
      {"read", "never", true}, {"read", "eio", false},
  };
  for (const Fault& fault : faults) {
    const std::string row = std::string(fault.kind) + " " + fault.delay;
    SCOPED_TRACE(row);
    const fs::path dir = cli_test::ScratchDir() / (std::string(fault.kind) + "-" + fault.delay);
    const fs::path point = dir / "navi";
    test_support::HungDrive drive(point, fault.kind, fault.delay);
    ASSERT_TRUE(drive.mounted());
    fs::create_directories(dir / "tmp");
    cli_test::WriteFile(dir / "catalogue.xml", cli_test::kCatalogue);
    const cli_test::RunResult r = cli_test::RunBinary(
        {"--root", point.string(), "--catalogue", (dir / "catalogue.xml").string(), "--json"}, dir / "tmp", dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Has(r.out, std::string("\"message\":\"") + cli_test::kNoMaps + "\"")) << r.out;
    const std::vector<std::string> log = cli_test::LogMessages(dir / "tmp");
    const std::string file = (point / "Garmin" / "gmapsupp.img").string();
    if (fault.late) {
      EXPECT_TRUE(Has(r.out, "\"searched\":[],\"not_searched\":[{\"root\":\"" + point.string() +
                                 "\",\"reason\":\"did not answer in time\"}],\"unreadable\":[]"))
          << r.out;
      EXPECT_TRUE(Has(r.err, point.string() + " was not searched: did not answer in time")) << r.err;
      EXPECT_TRUE(LogHas(log, "The drive at " + point.string() + " did not answer in time"));
    } else {
      EXPECT_TRUE(Has(r.out, "\"searched\":[\"" + point.string() +
                                 "\"],\"not_searched\":[],\"unreadable\":[{\"path\":\"" + file +
                                 "\",\"cause\":\"Input/output error\"}]"))
          << r.out;
      EXPECT_TRUE(Has(r.err, file + " could not be read: Input/output error")) << r.err;
      EXPECT_TRUE(LogHas(log, "Cannot read " + file + ": Input/output error"));
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return test_support::FuseTestMain(argc, argv); }
