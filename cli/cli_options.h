// The command line of the headless check, parsed without side effects so that every rule of it can
// be seen in one place.
#ifndef ULVENOR_CLI_CLI_OPTIONS_H_
#define ULVENOR_CLI_CLI_OPTIONS_H_

#include <string>
#include <vector>

namespace cli {

struct CliOptions {
  std::vector<std::string> roots;  // navigator roots in the order given; empty: the removable drives
  std::string url;                 // the catalogue's address, used when catalogue_file is empty
  std::string catalogue_file;      // a local catalogue read instead of downloading one
  bool all = false;                // every catalogued product on every root, not the first only
  bool json = false;
  bool watch = false;  // follow the removable volumes and check each as it is mounted
  bool help = false;
  bool version = false;
};

// Parses the arguments that follow the program's name, left to right, as getopt_long splits them
// (platform::SplitCommandLine). `default_url` stands for the catalogue when neither --url nor
// --catalogue is given. An option takes its value as the next argument, whatever it is ("--root
// -x" is the folder "-x"), or after "=" (--root=DIR); a long option may be shortened as long as
// it stays unambiguous (--cat); "--" ends the options. Returns false with a one-line *error for a
// usage error: an unknown option, an argument that is no option (also after "--"), a missing or
// empty value, a value given to --all, --json, --help or --version, --url or --catalogue given
// twice, --url together with --catalogue, --watch with --root, --catalogue or --all. --help and --version end the parse
// with options->help or options->version set.
bool ParseCliOptions(const std::vector<std::string>& args, const std::string& default_url, CliOptions* options,
                     std::string* error);

// The text printed by --help: synopsis, options (naming `default_url`), output, exit codes.
std::string CliUsage(const std::string& default_url);

// The one line printed below a usage error.
std::string CliUsageHint();

}  // namespace cli

#endif  // ULVENOR_CLI_CLI_OPTIONS_H_
