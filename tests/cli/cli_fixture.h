// What the headless check's tests share: a scratch folder per test under the build tree, navigator
// folders with map files made by the device tests' writer, the sample catalogue, and a run of the
// built binary with its temp folder and locale injected.
#ifndef ULVENOR_TESTS_APP_CLI_CLI_FIXTURE_H_
#define ULVENOR_TESTS_APP_CLI_CLI_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace cli_test {

// Entries in catalogue order: an unreadable one (-1), 100, 200, 300. Texts hold what the output
// must carry through: quotes, an ampersand, Cyrillic.
inline constexpr char kCatalogue[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<updatelist isotime=\"2024-05-06T07:08:09\">\n"
    "  <product id=\"-1\"><region>Skipped</region><version>0</version><url>http://skip/</url>"
    "<infourl>http://skip/i</infourl></product>\n"
    "  <product id=\"100\"><region>Россия \"Дороги\" &amp; Co</region><version>2024.10</version>"
    "<url>http://maps.example/get?a=1&amp;b=2</url><infourl>http://maps.example/info/100</infourl></product>\n"
    "  <product id=\"200\"><region>Европа</region><version>7.1</version><url>http://maps.example/get/200</url>"
    "<infourl>http://maps.example/info/200</infourl></product>\n"
    "  <product id=\"300\"><region>Азия</region><version>3</version><url>http://maps.example/get/300</url>"
    "<infourl>http://maps.example/info/300</infourl></product>\n"
    "</updatelist>\n";
inline constexpr char kIsoTime[] = "2024-05-06T07:08:09";

inline constexpr char kNoAccess[] =
    "Невозможно получить доступ к Интернет. Проверьте подключение и настройки proxy-сервера в свойствах "
    "обозревателя.";
inline constexpr char kDamaged[] = "Информационый файл поврежден. Повторите попытку проверки позднее.";
inline constexpr char kNoMaps[] = "Не найдено установленных карт.";

using test_support::ScratchDir;

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// A map file (path relative to the root, e.g. "Garmin/gmapsupp.img") and the product ids it declares.
using MapFiles = std::vector<std::pair<std::string, std::vector<uint16_t>>>;

// Lays out a navigator folder `root` holding `maps` (none: an empty folder).
void WriteNavigator(const std::filesystem::path& root, const MapFiles& maps);

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the built ulvenor-check with `args`, TMPDIR=`tmpdir`, the `locale` settings (LC_ALL=C.UTF-8
// unless told) and nothing else in its environment (no proxy). Its output goes through files in
// `io_dir`.
RunResult RunBinary(const std::vector<std::string>& args, const std::filesystem::path& tmpdir,
                    const std::filesystem::path& io_dir, const std::vector<std::string>& locale = {"LC_ALL=C.UTF-8"});

// The same, started and not waited for; `stderr_fd` and `stdout_fd`, when not -1, are the child's
// standard error and output.
struct StartedBinary {
  int pid = -1;
  std::filesystem::path out, err;
};
StartedBinary StartBinary(const std::vector<std::string>& args, const std::filesystem::path& tmpdir,
                          const std::filesystem::path& io_dir, int stderr_fd = -1,
                          const std::vector<std::string>& locale = {"LC_ALL=C.UTF-8"}, int stdout_fd = -1);
RunResult WaitBinary(const StartedBinary& started);

// Reads the pipe `fd` to its end (what $(...) waits for); false when it has not ended within `limit`.
bool ReadsToEnd(int fd, std::chrono::milliseconds limit);

// The messages of the run log in `tmpdir`, time stamps and CR LF removed; empty when there is none.
std::vector<std::string> LogMessages(const std::filesystem::path& tmpdir);

}  // namespace cli_test

#endif  // ULVENOR_TESTS_APP_CLI_CLI_FIXTURE_H_
