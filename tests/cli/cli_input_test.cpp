// Black-box tests of the built ulvenor-check: a mistyped command line, and outside text (catalogue,
// folder and file names) that must not steer the output or the run log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_case.h"

namespace cli_test {
namespace {

// Exit 64, nothing on standard output, the reason and the synopsis on standard error, and no run
// log: a mistyped command line leaves an earlier run's log alone.
TEST_F(CliTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--root"}, "option '--root' needs a value"},
      {{"--", "/media/NAVI"}, "unexpected argument '/media/NAVI'"},
      {{"--root="}, "option '--root' needs a non-empty value"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"/media/NAVI"}, "unexpected argument '/media/NAVI'"},
      {{"--url", "http://a/", "--catalogue", "c.xml"}, "options '--url' and '--catalogue' exclude each other"},
      {{"--catalogue=c.xml", "--url=http://a/"}, "options '--url' and '--catalogue' exclude each other"},
      {{"--url", "http://a/", "--url", "http://b/"}, "option '--url' given twice"},
      {{"--json=yes"}, "option '--json' takes no value"},
      {{"--version=2"}, "option '--version' takes no value"},
  };
  for (const Case& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 64) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "ulvenor-check: " + c.reason);
    EXPECT_NE(r.err.find("Usage: ulvenor-check [--root DIR]..."), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(tmp_ / "Ulvenor.log"));

  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: ulvenor-check [--root DIR]...", 0), 0u);
  EXPECT_NE(help.out.find("\"matches\""), std::string::npos);       // the JSON shape of --all is documented
  EXPECT_NE(help.out.find("$XDG_RUNTIME_DIR"), std::string::npos);  // where the files go
  EXPECT_NE(help.out.find("/tmp/ulvenor-<uid>"), std::string::npos);
  EXPECT_EQ(help.err, "");
  EXPECT_FALSE(fs::exists(tmp_ / "Ulvenor.log"));

  // --version wins over what follows it, as --help does, and checks nothing.
  const RunResult version = Run({"--version", "--frobnicate"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "ulvenor-check " ULVENOR_VERSION "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_FALSE(fs::exists(tmp_ / "Ulvenor.log"));
}

// Catalogue texts come from a server and folder names from a device: neither may put control
// characters on the terminal or break the lines of the report; JSON escapes them and stays UTF-8.
TEST_F(CliTest, UntrustedTextCannotSteerTheOutput) {
  const std::string catalogue = CatalogueFile(
      "<updatelist><product id=\"100\"><region>A&#10;B&#x9B;C\tD</region><version>1</version>"
      "<url>http://127.0.0.1/u</url><infourl>http://127.0.0.1/i</infourl></product></updatelist>");
  const std::string root = Navigator("nav\x01\x1b[2J\xff", {{"Garmin/gmapsupp.img", {100}}});
  const std::string shown_root = (dir_ / "nav??[2J?").string();

  RunResult r = Run({"--catalogue", catalogue, "--root", root});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "У Вас установлен продукт\n\"A?B?C?D\"\n\nРекомендуется прочитать перед "
            "установкой:\nhttp://127.0.0.1/i\n\nДоступная "
            "версия: 1\n\nСсылка для загрузки:\nhttp://127.0.0.1/u\n\nПапка навигатора: " +
                shown_root + "\nФайл карты: " + shown_root + "/Garmin/gmapsupp.img\n");

  r = Run({"--catalogue", catalogue, "--root", root, "--json"});
  const std::string json_root = (dir_ / "nav\\u0001\\u001b[2J\\ufffd").string();
  EXPECT_EQ(r.out, "{\"status\":\"update\",\"message\":\"Для продукта доступно обновление\",\"root\":\"" + json_root +
                       "\",\"file\":\"" + json_root +
                       "/Garmin/gmapsupp.img\",\"id\":100,\"region\":\"A\\nB\xc2\x9b"
                       "C\\tD\",\"version\":\"1\","
                       "\"url\":\"http://127.0.0.1/u\",\"infourl\":\"http://127.0.0.1/i\"" +
                       SearchedJson({json_root}) + "}\n");
}

// A catalogue comes over plain HTTP and file names from anywhere: neither can put a line of its own
// into the run log.
TEST_F(CliTest, OutsideTextCannotForgeALogLine) {
  const std::string catalogue =
      CatalogueFile("<updatelist isotime=\"2024&#13;&#10;22:08:51 Для продукта доступно обновление&#x85;x&#x2028;y\"/>",
                    "cat\r\n22:08:51 Для продукта доступно обновление.xml");
  const RunResult r = Run({"--catalogue", catalogue, "--root", Navigator("nav", {})});
  EXPECT_EQ(r.exit_code, 1);
  const std::string shown_path = (dir_ / "cat??22:08:51 Для продукта доступно обновление.xml").string();
  EXPECT_EQ(Log(), (std::vector<std::string>{"Запуск приложения Ulvenor", "Loading xml: " + shown_path,
                                             "2024??22:08:51 Для продукта доступно обновление?x?y", "XML loaded.",
                                             std::string("Ошибка. Обновление не доступно: ") + kNoMaps,
                                             "Закрытие приложения"}));
}

// Entity references in an attribute, a 30 KB catalogue that would read as 18 MB: malformed at once,
// and the log stays small.
TEST_F(CliTest, EntityExpansionInAttributesIsRefused) {
  std::string refs;
  for (int i = 0; i < 9000; ++i) refs += "&e;";
  const std::string catalogue = CatalogueFile("<?xml version=\"1.0\"?><!DOCTYPE updatelist [<!ENTITY e \"" +
                                              std::string(2000, 'x') + "\">]><updatelist isotime=\"" + refs +
                                              "\"><product id=\"100\"><region>R</region></product></updatelist>");
  const RunResult r = Run({"--catalogue", catalogue, "--root", Navigator("nav", {{"Garmin/gmapsupp.img", {100}}})});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("entity references"), std::string::npos) << r.err;
  EXPECT_LT(fs::file_size(tmp_ / "Ulvenor.log"), 4096u);
  EXPECT_EQ(Log(), (std::vector<std::string>{"Запуск приложения Ulvenor", "XML loaded.", "Закрытие приложения"}));
}

}  // namespace
}  // namespace cli_test
