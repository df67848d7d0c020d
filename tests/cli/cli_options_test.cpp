// The rules of ulvenor-check's command line, one table: what is taken, what is refused and why.
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli_test {
namespace {

// Passed to the parser as its default, so every parse that keeps the default url expects exactly
// this text.
constexpr char kDefaultUrl[] = "http://127.0.0.1/updatelist.xml";

struct OptionsCase {
  std::vector<std::string> args;
  std::string error;  // empty: parsed, as `expected`
  // Checked only when error is empty; refused cases leave it default.
  cli::CliOptions expected = {};
};

// The expected result of a plain search: url falls back to kDefaultUrl unless a case names its
// own.
cli::CliOptions Roots(std::vector<std::string> roots, std::string url = kDefaultUrl) {
  cli::CliOptions o;
  o.roots = std::move(roots);
  o.url = std::move(url);
  return o;
}

// With a catalogue file url is expected empty, since the default url is not filled in when
// --catalogue is given.
cli::CliOptions Catalogue(std::string file, std::vector<std::string> roots = {}) {
  cli::CliOptions o;
  o.roots = std::move(roots);
  o.catalogue_file = std::move(file);
  return o;
}

cli::CliOptions Flags(bool all, bool json, bool help, bool version) {
  cli::CliOptions o;
  // --help and --version end the parse before the default url is applied, so those results expect
  // an empty url.
  if (!help && !version) o.url = kDefaultUrl;
  o.all = all;
  o.json = json;
  o.help = help;
  o.version = version;
  return o;
}

TEST(CliOptions, Table) {
  // Arguments after --help or --version are not looked at, which is why --frobnicate and stray
  // pass; after a single dash the first letter is taken as a short option, so -root fails on '-r'.
  const OptionsCase cases[] = {
      // Taken.
      {{}, "", Roots({})},
      {{"--root", "/media/a", "--root=/media/b"}, "", Roots({"/media/a", "/media/b"})},
      {{"--root", "-x"}, "", Roots({"-x"})},  // a required value is the next argument, whatever it is
      {{"--root", "--all"}, "", Roots({"--all"})},
      {{"--root", "--"}, "", Roots({"--"})},
      {{"--url", "http://127.0.0.1:8080/u.xml"}, "", Roots({}, "http://127.0.0.1:8080/u.xml")},
      {{"--catalogue=c.xml", "--root", "r"}, "", Catalogue("c.xml", {"r"})},
      {{"--cat", "c.xml"}, "", Catalogue("c.xml")},  // an unambiguous abbreviation
      {{"--all", "--json"}, "", Flags(true, true, false, false)},
      {{"--root", "r", "--"}, "", Roots({"r"})},  // "--" ends the options
      {{"--"}, "", Roots({})},
      {{"--help"}, "", Flags(false, false, true, false)},
      {{"-h"}, "", Flags(false, false, true, false)},
      {{"--json", "--help", "--frobnicate"}, "", Flags(false, true, true, false)},  // help ends the parse
      {{"--version", "stray"}, "", Flags(false, false, false, true)},
      // Refused.
      {{"--root"}, "option '--root' needs a value"},
      {{"--all", "--catalogue"}, "option '--catalogue' needs a value"},
      {{"--root="}, "option '--root' needs a non-empty value"},
      {{"--root", ""}, "option '--root' needs a non-empty value"},
      {{"--url="}, "option '--url' needs a non-empty value"},
      {{"--frobnicate=1"}, "unknown option '--frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-root", "r"}, "unknown option '-r'"},
      {{"/media/NAVI"}, "unexpected argument '/media/NAVI'"},
      {{"--root", "r", "stray", "--json"}, "unexpected argument 'stray'"},
      {{"--", "--json"}, "unexpected argument '--json'"},  // after "--" nothing is an option
      {{"-"}, "unexpected argument '-'"},
      {{"--json=yes"}, "option '--json' takes no value"},
      {{"--help=x"}, "option '--help' takes no value"},
      {{"--url", "http://a/", "--url", "http://b/"}, "option '--url' given twice"},
      {{"--catalogue", "a", "--catalogue=b"}, "option '--catalogue' given twice"},
      {{"--url", "http://a/", "--catalogue", "c.xml"}, "options '--url' and '--catalogue' exclude each other"},
      {{"--catalogue=c.xml", "--url=http://a/"}, "options '--url' and '--catalogue' exclude each other"},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Starting with json set means a parse that only fills fields, without resetting them, fails
    // every case that expects json false.
    cli::CliOptions options;
    options.json = true;  // each parse starts afresh
    std::string error;
    const bool ok = cli::ParseCliOptions(c.args, kDefaultUrl, &options, &error);
    // A refused case must report failure and its exact message; its options are not compared.
    EXPECT_EQ(ok, c.error.empty());
    if (!ok) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    // CliOptions is compared field by field, so a new field is checked only once a line is added
    // here.
    EXPECT_EQ(options.roots, c.expected.roots);
    EXPECT_EQ(options.url, c.expected.url);
    EXPECT_EQ(options.catalogue_file, c.expected.catalogue_file);
    EXPECT_EQ(options.all, c.expected.all);
    EXPECT_EQ(options.json, c.expected.json);
    EXPECT_EQ(options.help, c.expected.help);
    EXPECT_EQ(options.version, c.expected.version);
  }
}

}  // namespace
}  // namespace cli_test
