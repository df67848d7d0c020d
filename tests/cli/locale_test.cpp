// The headless check under the locales of other users: Turkic case rules, a Windows-1251 temp
// folder, East Asian time formats. The locales come from the tests' own folder (LOCPATH).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_locale.h"
#include "tests/support/test_util.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using test_support::Cp1251;
using test_support::LoopbackServer;

std::vector<std::string> Locale(const std::string& lc_all, const std::string& lc_time = "") {
  std::vector<std::string> env = {"LOCPATH=" + test_support::TestLocPath(), "LC_ALL=" + lc_all};
  if (!lc_time.empty()) env = {env[0], "LANG=" + lc_all, "LC_TIME=" + lc_time};
  return env;
}

// The log's lines, CR LF removed.
std::vector<std::string> LogLines(const fs::path& tmpdir) {
  const std::string text = ReadFile(tmpdir / "Ulvenor.log");
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < text.size(); at = end + 2) {
    end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// The line with every digit written as 0, so that a time stamp compares whatever the time.
std::string Shape(std::string line) {
  for (char& c : line) {
    if (c >= '0' && c <= '9') c = '0';
  }
  return line;
}

// The whole check, download included, under every Turkic locale: the catalogue is fetched and read,
// names in another case are found and 'i' of ".img" is not upper-cased into a dotted capital.
TEST(CliLocale, WholeCheckUnderTurkicLocales) {
  const fs::path dir = ScratchDir();
  WriteNavigator(dir / "nav", {{"GARMIN/GMAPSUPP.IMG", {200}}});
  LoopbackServer server(kCatalogue);
  for (const std::string& name : test_support::TurkicLocales()) {
    SCOPED_TRACE(name);
    const fs::path tmp = dir / ("tmp-" + name);
    fs::create_directories(tmp);
    const RunResult r =
        RunBinary({"--json", "--url", server.Url(), "--root", (dir / "nav").string()}, tmp, dir, Locale(name));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"id\":200"), std::string::npos) << r.out;
  }
}

// A temp folder named in Windows-1251 under a Windows-1251 locale: the log holds the path's own
// bytes beside the Russian texts in Windows-1251.
TEST(CliLocale, Windows1251TempFolderIsLoggedAsItIs) {
  const fs::path dir = ScratchDir();
  const fs::path tmp = dir / Cp1251(U"Темп");
  fs::create_directories(tmp);
  WriteNavigator(dir / "nav", {{"Garmin/gmapsupp.img", {200}}});
  LoopbackServer server(kCatalogue);

  const RunResult r =
      RunBinary({"--url", server.Url(), "--root", (dir / "nav").string()}, tmp, dir, Locale("ru_RU.CP1251"));

  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string downloaded = (tmp / "Ulvenor.xml").native();
  const std::vector<std::string> expected = {"00:00:00 " + Cp1251(U"Запуск приложения Ulvenor"),
                                             "00:00:00 Start download xml " + downloaded + "...",
                                             "00:00:00 Download xml finished",
                                             "00:00:00 Loading xml: " + downloaded,
                                             "00:00:00 " + std::string(kIsoTime),
                                             "00:00:00 XML loaded.",
                                             "00:00:00 " + Cp1251(U"Для продукта доступно обновление"),
                                             "00:00:00 " + Cp1251(U"Закрытие приложения")};
  // Digits of the paths and the time alike are compared as 0.
  std::vector<std::string> shapes, expected_shapes;
  for (const std::string& line : LogLines(tmp)) shapes.push_back(Shape(line));
  for (const std::string& line : expected) expected_shapes.push_back(Shape(line));
  EXPECT_EQ(shapes, expected_shapes);
}

// The time stamp keeps the locale's own literals, in the log's codeset.
TEST(CliLocale, TimeStampsAsTheLocaleWritesThem) {
  const struct {
    std::vector<std::string> locale;
    std::string first_line;
  } cases[] = {
      {Locale("ja_JP.UTF-8"), "00時00分00秒 Запуск приложения Ulvenor"},
      {Locale("ko_KR.UTF-8"), "00시 00분 00초 Запуск приложения Ulvenor"},
      {Locale("zh_CN.UTF-8"), "00时00分00秒 Запуск приложения Ulvenor"},
      {Locale("ru_RU.UTF-8", "ja_JP.EUC-JP"), "00時00分00秒 Запуск приложения Ulvenor"},
      // A UTF-8 LC_TIME under a Windows-1251 LANG: no UTF-8 bytes in a Windows-1251 line.
      {Locale("ru_RU.CP1251", "ja_JP.UTF-8"), "00?00?00? " + Cp1251(U"Запуск приложения Ulvenor")},
  };
  const fs::path dir = ScratchDir();
  WriteFile(dir / "catalogue.xml", kCatalogue);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.back());
    const fs::path tmp = dir / ("tmp" + std::to_string(n++));
    fs::create_directories(tmp);
    const RunResult r =
        RunBinary({"--catalogue", (dir / "catalogue.xml").string(), "--root", dir.string()}, tmp, dir, c.locale);
    const std::vector<std::string> lines = LogLines(tmp);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(Shape(lines.front()), c.first_line);
  }
}

}  // namespace
}  // namespace cli_test
