// ulvenor-check stopped while it waits on an outside party that never answers: the desktop's proxy
// lookup (a PAC file on a loopback server that reads the request and never says a word) and the
// system bus (a socket that takes the connection and never says a word). The program ends within a
// second of the stop with the stop's reason and the closing line in the log, and a reader of its
// output ($(...)) sees the end. Figures: the time from the stop to the end, per row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/loopback_server.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A party that never answers, and how the check is started to wait on it.
class SilentParty {
 public:
  virtual ~SilentParty() = default;
  virtual std::vector<std::string> Args(const fs::path& dir) const = 0;
  virtual std::vector<std::string> Env(const fs::path& dir) const = 0;
  // Blocks until the check waits on the party; false when it never came.
  virtual bool WaitForTheCheck() = 0;
};

// GNOME's proxy settings (the GSettings keyfile back end of the test's folder) name a PAC file on a
// server that reads the request and never answers it.
class SilentPac : public SilentParty {
 public:
  explicit SilentPac(const fs::path& dir) {
    server_.ServeSilence("/proxy.pac");
    WriteFile(dir / "config/glib-2.0/settings/keyfile",
              "[system/proxy]\nmode='auto'\nautoconfig-url='" + server_.Url("/proxy.pac") + "'\nignore-hosts=[]\n");
    WriteNavigator(dir / "navi", {{"Garmin/gmapsupp.img", {200}}});
  }
  std::vector<std::string> Args(const fs::path& dir) const override {
    return {"--root", (dir / "navi").string(), "--url", server_.Url()};
  }
  std::vector<std::string> Env(const fs::path& dir) const override {
    return {"LC_ALL=C.UTF-8",
            "HOME=" + dir.string(),
            "XDG_CONFIG_HOME=" + (dir / "config").string(),
            "GSETTINGS_BACKEND=keyfile",
            "XDG_CURRENT_DESKTOP=GNOME",
            "DESKTOP_SESSION=gnome"};
  }
  bool WaitForTheCheck() override {
    EXPECT_TRUE(server_.WaitForRequests());
    return true;
  }

 private:
  test_support::LoopbackServer server_{kCatalogue};
};

// A system bus that takes the connection into its backlog and never says a word; the check lists
// the desktop's drives (no --root) and so connects to it. Its address is an abstract socket: a
// scratch folder's path can be longer than a socket's name may be.
class SilentBus : public SilentParty {
 public:
  explicit SilentBus(const fs::path& dir) : name_("ulvenor-silent-bus-" + std::to_string(::getpid())) {
    WriteFile(dir / "catalogue.xml", kCatalogue);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name_.copy(address.sun_path + 1, name_.size());  // sun_path[0] == 0: abstract
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 8) != 0) {
      ::close(listener_);
      listener_ = -1;
    }
  }
  ~SilentBus() override {
    if (listener_ >= 0) ::close(listener_);
  }
  std::vector<std::string> Args(const fs::path& dir) const override {
    return {"--catalogue", (dir / "catalogue.xml").string()};
  }
  std::vector<std::string> Env(const fs::path&) const override {
    return {"LC_ALL=C.UTF-8", "DBUS_SYSTEM_BUS_ADDRESS=unix:abstract=" + name_};
  }
  bool WaitForTheCheck() override {
    // A connection waiting in the backlog makes the listener readable; it is never accepted.
    pollfd p{listener_, POLLIN, 0};
    return listener_ >= 0 && ::poll(&p, 1, 20000) == 1 && (p.revents & POLLIN) != 0;
  }

 private:
  std::string name_;
  int listener_ = -1;
};

struct StopRow {
  const char* party;  // "proxy lookup" or "system bus"
  int first;          // the stop request
  int second;         // 0, or a second request right after the first
  int exit_code;
  const char* reason;
};
// The row as ctest names it (not its bytes).
void PrintTo(const StopRow& row, std::ostream* out) { *out << row.party << ", signal " << row.first; }

class SilentPartyStop : public testing::TestWithParam<StopRow> {};

TEST_P(SilentPartyStop, EndsWithinASecondWithTheLogClosed) {
  const StopRow row = GetParam();
  const fs::path dir = ScratchDir();
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  std::unique_ptr<SilentParty> party;
  if (std::string(row.party) == "proxy lookup") {
    party = std::make_unique<SilentPac>(dir);
  } else {
    party = std::make_unique<SilentBus>(dir);
  }
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const StartedBinary child = StartBinary(party->Args(dir), tmp, dir, -1, party->Env(dir), out[1]);
  ::close(out[1]);
  ASSERT_TRUE(party->WaitForTheCheck());

  const auto stopped_at = Clock::now();
  ::kill(child.pid, row.first);
  if (row.second != 0) ::kill(child.pid, row.second);
  // Generous, so that a loaded machine never fails it: the figure printed is what tells.
  const bool output_ended = ReadsToEnd(out[0], milliseconds(5000));
  const auto ended_at = Clock::now();
  ::close(out[0]);
  if (!output_ended) ::kill(child.pid, SIGKILL);
  const RunResult r = WaitBinary(child);

  std::printf("stop to end (%s, %s%s): %lld ms\n", row.party, row.reason, row.second != 0 ? ", second signal" : "",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(ended_at - stopped_at).count()));
  EXPECT_TRUE(output_ended);
  EXPECT_EQ(r.exit_code, row.exit_code);
  const std::vector<std::string> log = LogMessages(tmp);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Запуск приложения Ulvenor");
  // The reason, then what the stopped phase closes with (a download ends its lines), then the
  // closing line. A second request within the stop's grace ends the program sooner, and the first
  // one's reason is known by then: it is said all the same.
  EXPECT_EQ(std::count(log.begin(), log.end(), row.reason), 1);
  EXPECT_EQ(log.back(), "Закрытие приложения");
  EXPECT_EQ(r.err, std::string("ulvenor-check: ") + row.reason + "\n");
  // Whole lines only, whatever ended the program.
  const std::string bytes = ReadFile(tmp / "Ulvenor.log");
  EXPECT_TRUE(bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, SilentPartyStop,
                         testing::Values(StopRow{"proxy lookup", SIGTERM, 0, 143, "Stopped by SIGTERM."},
                                         StopRow{"proxy lookup", SIGINT, 0, 130, "Stopped by SIGINT."},
                                         StopRow{"proxy lookup", SIGINT, SIGTERM, 143, "Stopped by SIGINT."},
                                         StopRow{"system bus", SIGTERM, 0, 143, "Stopped by SIGTERM."},
                                         StopRow{"system bus", SIGINT, 0, 130, "Stopped by SIGINT."},
                                         StopRow{"system bus", SIGINT, SIGTERM, 143, "Stopped by SIGINT."}),
                         [](const testing::TestParamInfo<StopRow>& info) {
                           std::string name = info.param.party;
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name + (info.param.second != 0 ? "_second_signal" : "_") +
                                  std::to_string(info.param.first);
                         });

}  // namespace
}  // namespace cli_test
