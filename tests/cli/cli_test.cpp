// Black-box tests of the built ulvenor-check: real files, a real HTTP server on 127.0.0.1, map files
// made by the device tests' writer, the temp folder and locale injected through the environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalogue/limits.h"
#include "catalogue/updatelist.h"
#include "common/error.h"
#include "tests/cli/cli_case.h"

namespace cli_test {
namespace {

// Catalogue order decides, not the order of the candidate map files: 200 sits in the first
// candidate, 100 in the last, and 100 comes first in the catalogue.
TEST_F(CliTest, MatchFromLoopbackServerAsTextWithTheWizardsLog) {
  LoopbackServer server(kCatalogue);
  const std::string root = Navigator("nav", {{"Garmin/gmapprom.img", {200}}, {".system/gmapprom.img", {100}}});

  const RunResult r = Run({"--root", root, "--url", server.Url()});

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Block(kP100, root, root + "/.system/gmapprom.img"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"Запуск приложения Ulvenor", "Start download xml " + Downloaded() + "...",
                                      "Download xml finished", "Loading xml: " + Downloaded(), kIsoTime, "XML loaded.",
                                      "Для продукта доступно обновление", "Закрытие приложения"}));
  // The wizard's download: its file in the temp folder, its user agent.
  EXPECT_EQ(ReadFile(Downloaded()), kCatalogue);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].path, kCataloguePath);
  EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "User-Agent: UPD 1.0");
}

TEST_F(CliTest, MatchFromFileAsJson) {
  const std::string catalogue = CatalogueFile(kCatalogue);
  const std::string root = Navigator("nav", {{"Garmin/gmapsupp.img", {300, 200}}});

  const RunResult r = Run({"--json", "--catalogue", catalogue, "--root", root});

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, StatusJson("update", "Для продукта доступно обновление",
                              "," + MatchJson(kP200, root, root + "/Garmin/gmapsupp.img") + SearchedJson({root})));
  EXPECT_EQ(r.err, "");
  // No download: the loader reads the given file.
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"Запуск приложения Ulvenor", "Loading xml: " + catalogue, kIsoTime, "XML loaded.",
                                      "Для продукта доступно обновление", "Закрытие приложения"}));
  EXPECT_FALSE(fs::exists(Downloaded()));
}

// Several roots: without --all the first root (in the order given) with a match decides; with --all
// every (root, product) pair, roots in order, products in catalogue order.
TEST_F(CliTest, RootsAndAll) {
  const std::string catalogue = CatalogueFile(kCatalogue);
  const std::string a = Navigator("a", {{"Garmin/gmapprom.img", {300}}, {".system/gmapsupp.img", {100}}});
  const std::string empty = Navigator("empty", {});
  const std::string b = Navigator("b", {{"Garmin/gmapsupp.img", {100}}});
  const std::string a_100 = MatchJson(kP100, a, a + "/.system/gmapsupp.img");
  const std::string a_300 = MatchJson(kP300, a, a + "/Garmin/gmapprom.img");
  const std::string b_100 = MatchJson(kP100, b, b + "/Garmin/gmapsupp.img");
  const std::string update = "Для продукта доступно обновление";
  struct Case {
    std::vector<std::string> roots;
    bool all;
    int exit_code;
    std::string json;
  } cases[] = {
      // The first root with a match ends the search.
      {{a, empty, b}, false, 0, StatusJson("update", update, "," + a_100 + SearchedJson({a}))},
      {{empty, b, a}, false, 0, StatusJson("update", update, "," + b_100 + SearchedJson({empty, b}))},
      {{a, empty, b},
       true,
       0,
       StatusJson("update", update,
                  ",\"matches\":[{" + a_100 + "},{" + a_300 + "},{" + b_100 + "}]" + SearchedJson({a, empty, b}))},
      {{empty}, true, 1, StatusJson("none", kNoMaps, ",\"matches\":[]" + SearchedJson({empty}))},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--catalogue", catalogue, "--json"};
    if (c.all) args.push_back("--all");
    for (const std::string& root : c.roots) args.insert(args.end(), {"--root", root});
    const RunResult r = Run(args);
    EXPECT_EQ(r.out, c.json) << testing::PrintToString(args);
    EXPECT_EQ(r.exit_code, c.exit_code);
  }

  // As text: one block for the first match only, and with --all one block per pair, separated by
  // an empty line.
  RunResult r = Run({"--catalogue", catalogue, "--root", a, "--root", empty, "--root", b});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Block(kP100, a, a + "/.system/gmapsupp.img"));
  r = Run({"--catalogue", catalogue, "--all", "--root", a, "--root", empty, "--root", b});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Block(kP100, a, a + "/.system/gmapsupp.img") + "\n" + Block(kP300, a, a + "/Garmin/gmapprom.img") +
                       "\n" + Block(kP100, b, b + "/Garmin/gmapsupp.img"));
}

// Exit 1 and the wizard's message on standard output; the log ends with the wizard's error line.
TEST_F(CliTest, NoCataloguedProductInstalled) {
  const std::string catalogue = CatalogueFile(kCatalogue);
  struct Case {
    const char* name;
    std::string root;
    std::string warning;
    std::string drives_json;
  } cases[] = {
      {"no maps", Navigator("none", {}), "", SearchedJson({(dir_ / "none").string()})},
      // 65535 is what the unreadable entry's -1 would look for, were it not skipped.
      {"other products", Navigator("other", {{"Garmin/gmapsupp.img", {999, 65535}}, {".system/gmapprom.img", {101}}}),
       "", SearchedJson({(dir_ / "other").string()})},
      // Not searched at all: said on standard error, and in the JSON.
      {"missing folder", (dir_ / "missing").string(),
       "ulvenor-check: " + (dir_ / "missing").string() + " was not searched: cannot be read\n",
       SearchedJson({}, {{(dir_ / "missing").string(), "cannot be read"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Run({"--root", c.root, "--catalogue", catalogue});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, std::string(kNoMaps) + "\n");
    EXPECT_EQ(r.err, c.warning);
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], std::string("Ошибка. Обновление не доступно: ") + kNoMaps);

    r = Run({"--root", c.root, "--catalogue", catalogue, "--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, StatusJson("none", kNoMaps, c.drives_json));
  }
}

// Exit 2: the download failed, or the catalogue file is absent or cannot be read (an I/O error,
// larger than the size cap). Text goes to standard error.
TEST_F(CliTest, CatalogueCannotBeHad) {
  LoopbackServer server(kCatalogue);
  RefusingPort refusing;
  const std::string root = Navigator("nav", {{"Garmin/gmapsupp.img", {100}}});
  const std::string big = CatalogueFile("", "big.xml");
  fs::resize_file(big, updatelist::MaxCatalogueBytes() + 1);
  struct Case {
    const char* name;
    std::vector<std::string> source;
    std::string message;
    std::string cause;        // the line the download or the loader logged before the error line
    std::string note;         // a line on standard error before the message
    std::string reason = "";  // for a file: the loader's line before "XML loaded."
  } cases[] = {
      {"404", {"--url", server.Url("/elsewhere.xml")}, kNoAccess, "HTTP/1.1 404 Not Found", ""},
      {"refused", {"--url", refusing.Url()}, kNoAccess, "", ""},  // the client's own wording
      {"absent file",
       {"--catalogue", (dir_ / "absent.xml").string()},
       kDamaged,
       "XML loaded.",
       "ulvenor-check: the catalogue file " + (dir_ / "absent.xml").string() + " does not exist\n"},
      // A folder is there: no note, and the loader logs nothing of it.
      {"folder", {"--catalogue", dir_.string()}, kDamaged, "XML loaded.", ""},
      // The kernel answers EIO for the unmapped first page of a process's memory.
      {"read error",
       {"--catalogue", "/proc/self/mem"},
       kDamaged,
       "XML loaded.",
       "",
       "Cannot read file \"/proc/self/mem\". Input/output error"},
      {"file beyond the size cap",
       {"--catalogue", big},
       kDamaged,
       "XML loaded.",
       "",
       "Cannot read file \"" + big + "\". " + updatelist::TooLargeMessage()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--root", root};
    args.insert(args.end(), c.source.begin(), c.source.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 4u);
    // A failed download's cause goes to standard error as the log has it, before the message.
    const std::string note = c.source[0] == "--url" ? "ulvenor-check: " + log[2] + "\n" : c.note;
    EXPECT_EQ(r.err, note + c.message + "\n");
    EXPECT_EQ(log[log.size() - 2], "Ошибка. Обновление не доступно: " + c.message);
    if (c.source[0] == "--url") {
      // Start line, the cause, "Download xml finished"; no loader line after a failed download.
      ASSERT_EQ(log.size(), 6u);
      EXPECT_EQ(log[1], "Start download xml " + Downloaded() + "...");
      EXPECT_NE(log[2], "");
      if (!c.cause.empty()) {
        EXPECT_EQ(log[2], c.cause);
      }
      EXPECT_EQ(log[3], "Download xml finished");
    } else {
      std::vector<std::string> expected = {"Запуск приложения Ulvenor", c.cause,
                                           "Ошибка. Обновление не доступно: " + c.message, "Закрытие приложения"};
      if (!c.reason.empty()) expected.insert(expected.begin() + 1, c.reason);
      EXPECT_EQ(log, expected);
    }

    args.push_back("--json");
    r = Run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, StatusJson("no-catalogue", c.message));
    EXPECT_EQ(r.err, note);
  }
}

// A temp folder the catalogue cannot be written to: the cause, then the folder, then the message.
TEST_F(CliTest, TempFolderThatCannotBeUsedIsNamed) {
  LoopbackServer server(kCatalogue);
  const std::string root = Navigator("nav", {{"Garmin/gmapsupp.img", {100}}});
  WriteFile(dir_ / "a-file", "");
  const struct {
    const char* name;
    fs::path tmp;
    std::string reason;
  } cases[] = {
      {"missing", dir_ / "missing", "No such file or directory"},
      {"a file", dir_ / "a-file", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunBinary({"--root", root, "--url", server.Url()}, c.tmp, dir_);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    const std::string folder = c.tmp.string() + "/";
    EXPECT_EQ(r.err, "ulvenor-check: Cannot create file \"" + folder + "Ulvenor.xml\". " + c.reason +
                         "\nulvenor-check: the temp folder " + folder + " cannot be used; TMPDIR can name another\n" +
                         kNoAccess + "\n");
    EXPECT_TRUE(server.Requests().empty());
  }
}

// The folder is fine but something stands at the catalogue's own path: the file is named with what
// it is, and what to do about it, rather than blaming the folder.
TEST_F(CliTest, CatalogueFileInTheWayIsNamed) {
  LoopbackServer server(kCatalogue);
  const std::string root = Navigator("nav", {{"Garmin/gmapsupp.img", {100}}});
  const struct {
    const char* name;
    std::string cause;
    std::string advice;
  } cases[] = {
      {"link", "It is a symbolic link.", "is in the way: move it away, or TMPDIR can name another temp folder"},
      {"fifo", "It is a FIFO (named pipe).", "is in the way: move it away, or TMPDIR can name another temp folder"},
      {"folder", "It is a folder.", "is in the way: move it away, or TMPDIR can name another temp folder"},
      {"locked", "Another process holds it locked (a second running copy?).",
       "is in use: let the other copy end, or TMPDIR can name another temp folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path tmp = dir_ / (std::string("tmp-") + c.name);
    fs::create_directories(tmp);
    const fs::path file = tmp / "Ulvenor.xml";
    int held = -1;  // the other process's lock: an open description of the test's own
    if (std::string(c.name) == "link") {
      fs::create_symlink(dir_ / "elsewhere.xml", file);
    } else if (std::string(c.name) == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else if (std::string(c.name) == "folder") {
      fs::create_directory(file);
    } else {
      WriteFile(file, "");
      held = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }
    const RunResult r = RunBinary({"--root", root, "--url", server.Url()}, tmp, dir_);
    if (held >= 0) ::close(held);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ulvenor-check: Cannot create file \"" + file.string() + "\". " + c.cause +
                         "\nulvenor-check: " + file.string() + " " + c.advice + "\n" + kNoAccess + "\n");
    EXPECT_TRUE(server.Requests().empty());
  }
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.xml"));
}

// Exit 3 with the parser's message; the log, as the wizard's, has nothing after the loader's line.
TEST_F(CliTest, MalformedCatalogue) {
  const std::string not_catalogue = "<html><body>Service unavailable</body></html>\n";
  const std::string cut = std::string(kCatalogue).substr(0, 200);
  LoopbackServer server(not_catalogue);
  const std::string root = Navigator("nav", {{"Garmin/gmapsupp.img", {100}}});
  struct Case {
    const char* name;
    std::vector<std::string> source;
    std::string file;  // what the loader read
  } cases[] = {
      {"served html", {"--url", server.Url()}, Downloaded()},
      {"cut file", {"--catalogue", CatalogueFile(cut, "cut.xml")}, (dir_ / "cut.xml").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--root", root};
    args.insert(args.end(), c.source.begin(), c.source.end());
    RunResult r = Run(args);
    std::string parser_message;
    try {
      updatelist::Loadupdatelist(c.file);
    } catch (const ulvenor::Error& e) {
      parser_message = e.what();
    }
    ASSERT_NE(parser_message, "");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, parser_message + "\n");
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "XML loaded.");
    EXPECT_EQ(log.back(), "Закрытие приложения");

    args.push_back("--json");
    r = Run(args);
    EXPECT_EQ(r.exit_code, 3);
    std::string json_message;  // the message names the file between quotes
    for (char ch : parser_message) json_message += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    EXPECT_EQ(r.out, StatusJson("catalogue-error", json_message));
  }
}

// An indented catalogue: text and JSON show the link addresses without the white space around them;
// region and version stay as written.
TEST_F(CliTest, LinkAddressesAreTrimmed) {
  const std::string catalogue = CatalogueFile(
      "<updatelist>\n  <product id=\"100\">\n    <region> Россия </region>\n    <version>1 </version>\n"
      "    <url>\n      http://maps.example/get/100\n    </url>\n"
      "    <infourl>\t http://maps.example/info/100\r\n</infourl>\n  </product>\n</updatelist>\n");
  const std::string root = Navigator("nav", {{"Garmin/gmapsupp.img", {100}}});
  const Product trimmed = {
      100, " Россия ", " Россия ", "1 ", "http://maps.example/get/100", "http://maps.example/info/100"};

  RunResult r = Run({"--catalogue", catalogue, "--root", root});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Block(trimmed, root, root + "/Garmin/gmapsupp.img"));

  r = Run({"--catalogue", catalogue, "--root", root, "--json"});
  EXPECT_EQ(r.out, StatusJson("update", "Для продукта доступно обновление",
                              "," + MatchJson(trimmed, root, root + "/Garmin/gmapsupp.img") + SearchedJson({root})));
}

// A link the link rule refuses (here a line feed that would hand the browser a second argument) is
// offered nowhere: its line is empty in the text and its field empty in the JSON, as for no link.
TEST_F(CliTest, LinkWithControlCharacterIsNotOffered) {
  LoopbackServer server(
      "<updatelist><product id=\"100\"><region>R</region><version>1</version>"
      "<url>http://127.0.0.1/&#10;--new-window file:///etc/shadow</url>"
      "<infourl>http://127.0.0.1/info/100</infourl></product></updatelist>");
  const std::string root = Navigator("nav", {{"Garmin/gmapsupp.img", {100}}});
  const Product refused = {100, "R", "R", "1", "", "http://127.0.0.1/info/100"};

  RunResult r = Run({"--url", server.Url(), "--root", root});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Block(refused, root, root + "/Garmin/gmapsupp.img"));

  r = Run({"--url", server.Url(), "--root", root, "--json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, StatusJson("update", "Для продукта доступно обновление",
                              "," + MatchJson(refused, root, root + "/Garmin/gmapsupp.img") + SearchedJson({root})));
}

}  // namespace
}  // namespace cli_test
