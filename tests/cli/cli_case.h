// The black-box fixture of ulvenor-check's tests: catalogue entries as the output shows them, and a
// scratch folder with its own temp folder for each run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/loopback_server.h"

namespace cli_test {

namespace fs = std::filesystem;
using test_support::kCataloguePath;
using test_support::LoopbackServer;
using test_support::RefusingPort;

// A catalogue entry as the output must show it; `json_region` is the region as a JSON string body.
struct Product {
  int id;
  std::string region;
  std::string json_region;
  std::string version;
  std::string url;
  std::string info;
};

inline const Product kP100 = {100,       "Россия \"Дороги\" & Co",          R"(Россия \"Дороги\" & Co)",
                              "2024.10", "http://maps.example/get?a=1&b=2", "http://maps.example/info/100"};
inline const Product kP200 = {
    200, "Европа", "Европа", "7.1", "http://maps.example/get/200", "http://maps.example/info/200"};
inline const Product kP300 = {300, "Азия", "Азия", "3", "http://maps.example/get/300", "http://maps.example/info/300"};

// The text block of one match: the report's ten lines, an empty line, the root and the file.
std::string Block(const Product& p, const std::string& root, const std::string& file);

// The JSON fields of one match (the scratch paths need no escaping).
std::string MatchJson(const Product& p, const std::string& root, const std::string& file);

std::string StatusJson(const std::string& status, const std::string& message, const std::string& rest = "");
// The fields that follow a search: the roots searched, and those not searched with the reason.
std::string SearchedJson(const std::vector<std::string>& searched,
                         const std::vector<std::pair<std::string, std::string>>& not_searched = {});

class CliTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir();
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
  }

  // A navigator folder under the scratch folder; returns its root as given on the command line.
  std::string Navigator(const std::string& name, const MapFiles& maps) {
    WriteNavigator(dir_ / name, maps);
    return (dir_ / name).string();
  }
  std::string CatalogueFile(const std::string& body, const std::string& name = "catalogue.xml") {
    WriteFile(dir_ / name, body);
    return (dir_ / name).string();
  }
  RunResult Run(const std::vector<std::string>& args) { return RunBinary(args, tmp_, dir_); }
  std::vector<std::string> Log() const { return LogMessages(tmp_); }
  std::string Downloaded() const { return (tmp_ / "Ulvenor.xml").string(); }

  fs::path dir_;
  fs::path tmp_;
};

}  // namespace cli_test
