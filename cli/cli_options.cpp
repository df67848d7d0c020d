/*
 * Turns the check program's arguments into CliOptions and holds its usage texts. ParseCliOptions
 * has platform::SplitCommandLine split the arguments against the option table. Each item is then
 * checked by ItemError, which refuses unknown options, stray operands and missing, unwanted or
 * empty values, and recorded by TakeOption. A Given record tracks whether --url and --catalogue
 * were seen, so each may appear once and never both. Help or version ends the parse at once as a
 * success; otherwise the watch mode's limits are checked after the loop and the default URL is
 * filled in.
 */
#include "cli/cli_options.h"

#include "platform/text/command_line.h"

namespace cli {

namespace {

// These ids are what SplitCommandLine hands back in each item's id; ItemError and TakeOption
// switch on them, and Name maps them back to option names.
enum Id { kRoot = 1, kUrl, kCatalogue, kAll, kJson, kHelp, kVersion, kWatch };

// Built once, on the first call, and the same vector is returned every time. Each entry gives the
// long name, whether the option takes a value, its id and, for help only, the short letter 'h'.
const std::vector<platform::CommandLineOption>& Options() {
  static const std::vector<platform::CommandLineOption> options = {
      {"root", true, kRoot},  {"url", true, kUrl},         {"catalogue", true, kCatalogue}, {"all", false, kAll},
      {"json", false, kJson}, {"help", false, kHelp, 'h'}, {"version", false, kVersion},    {"watch", false, kWatch},
  };
  return options;
}

// Gives the option's full spelling for messages, whatever abbreviation was typed: "--cat" comes
// back as kCatalogue and is named "--catalogue". An id that no table entry has gives "?". The item
// kinds that could carry such an id (unknown options and operands) are reported with their own
// text by ItemError instead.
std::string Name(int id) {
  for (const platform::CommandLineOption& o : Options()) {
    if (o.id == id) return std::string("--") + o.name;
  }
  return "?";
}

// Why `item` cannot be taken as an option of ours, or "" when it can.
std::string ItemError(const platform::CommandLineItem& item, const std::string& name) {
  using Kind = platform::CommandLineItem::Kind;
  switch (item.kind) {
    case Kind::kUnknown:
      return "unknown option '" + item.text + "'";
    case Kind::kOperand:
      return "unexpected argument '" + item.text + "'";
    case Kind::kMissingValue:
      return "option '" + name + "' needs a value";
    case Kind::kUnwantedValue:
      return "option '" + name + "' takes no value";
    case Kind::kOption:
      break;
  }
  // A value is taken whatever it holds, so "--root=" or "--url ''" yields an empty string. The
  // three value-taking options refuse it here, before TakeOption ever sees it.
  if ((item.id == kRoot || item.id == kUrl || item.id == kCatalogue) && item.value.empty()) {
    return "option '" + name + "' needs a non-empty value";
  }
  return "";
}

// What taking one option leaves: go on with the next, stop with what was read (help, version), or
// fail.
enum class Taken { kNext, kDone, kFailed };

// Records whether each of the two catalogue sources was given on the command line. The option
// values themselves cannot show this, since an empty value is never accepted and options->url is
// filled with the default only after the loop.
struct Given {
  bool url = false;
  bool catalogue = false;
};

Taken TakeOption(const platform::CommandLineItem& item, const std::string& name, CliOptions* options, Given* given,
                 std::string* error) {
  switch (item.id) {
    case kRoot:
      options->roots.push_back(item.value);
      break;
    case kUrl:
    case kCatalogue: {
      // Binds to the flag of whichever of the two options this item is.
      bool& once = item.id == kUrl ? given->url : given->catalogue;
      // A repeat is caught before the exclusion check, so "--url a --url b" is reported as given
      // twice.
      if (once) {
        *error = "option '" + name + "' given twice";
        return Taken::kFailed;
      }
      once = true;
      (item.id == kUrl ? options->url : options->catalogue_file) = item.value;
      // Checked once the flag is set, so the second of the two sources to appear fails: in "--url
      // a --catalogue f" the error comes from the catalogue item.
      if (given->url && given->catalogue) {
        *error = "options '--url' and '--catalogue' exclude each other";
        return Taken::kFailed;
      }
      break;
    }
    case kAll:
      options->all = true;
      break;
    case kJson:
      options->json = true;
      break;
    case kWatch:
      options->watch = true;
      break;
    // Returning kDone ends the loop at once, so items after it are never checked: "--help --bogus"
    // succeeds, while "--bogus --help" fails on the unknown option first.
    case kHelp:
      options->help = true;
      return Taken::kDone;
    case kVersion:
      options->version = true;
      return Taken::kDone;
  }
  return Taken::kNext;
}

}  // namespace

bool ParseCliOptions(const std::vector<std::string>& args, const std::string& default_url, CliOptions* options,
                     std::string* error) {
  *options = CliOptions{};
  Given given;
  // Items are handled strictly in argument order, and the first error ends the parse with its
  // message in *error.
  for (const platform::CommandLineItem& item : platform::SplitCommandLine(args, Options())) {
    const std::string name = Name(item.id);
    std::string why = ItemError(item, name);
    if (!why.empty()) {
      *error = std::move(why);
      return false;
    }
    const Taken taken = TakeOption(item, name, options, &given, error);
    // kDone means success (help or version), kFailed means failure with *error already set by
    // TakeOption.
    if (taken != Taken::kNext) return taken == Taken::kDone;
  }
  // The watcher finds its drives itself and checks each with the catalogue of the moment.
  if (options->watch && (!options->roots.empty() || given.catalogue || options->all)) {
    *error = "option '--watch' takes only '--url' and '--json'";
    return false;
  }
  // The default applies only when neither source was given; a --catalogue run keeps url empty.
  if (!given.url && !given.catalogue) options->url = default_url;
  return true;
}

std::string CliUsageHint() {
  return "Usage: ulvenor-check [--root DIR]... [--url URL | --catalogue FILE] [--all] [--json]\n"
         "       ulvenor-check --watch [--url URL] [--json]\n"
         "Try 'ulvenor-check --help' for more.\n";
}

// The text names the default address through a placeholder, so the same text serves whatever URL
// the caller passes.
std::string CliUsage(const std::string& default_url) {
  std::string text = R"(Usage: ulvenor-check [--root DIR]... [--url URL | --catalogue FILE] [--all] [--json]
       ulvenor-check --watch [--url URL] [--json]

Tells whether an update is offered for the map product installed on a navigator, as the wizard
does, without a display.

  --root DIR        a navigator's root: a mount point, or any folder laid out like one (Garmin/,
                    .system/). May repeat; the roots are searched in the order given. Without it:
                    every drive of the wizard's removable drive list (MTP storages included);
                    when there is none, standard error says so.
  --url URL         the catalogue's address, by default
                    @URL@
                    Downloaded as the wizard does (through the desktop's proxy), into
                    Ulvenor.xml in the temp folder; given up after 15 s without a connection,
                    when less than one byte a second arrives over 30 s, or after two minutes in all.
  --catalogue FILE  read a local catalogue file instead of downloading one.
  --all             list every catalogued product found on every root, not only the first match.
  --json            write one JSON object instead of text.
  --watch           run until stopped, checking each removable volume as it is mounted (see
                    below); takes only --url and --json.
  -h, --help        print this help and exit.
  --version         print the program's name and version and exit.

An option's value is the next argument, whatever it begins with, or follows "=" (--root=DIR).
Long options may be shortened as long as they stay unambiguous (--cat). "--" ends the options.

The search is the wizard's: catalogue entries in catalogue order, unreadable entries skipped, the
four candidate map files of a root, the 4 GiB size limit; the first match wins. With several roots
the first root (in the order given) that holds a catalogued product decides.

Text output (in the locale's codeset, '?' for what it cannot show): for a match, the wizard's
report as ten lines, then "Папка навигатора: " with the root and "Файл карты: " with the map file
in which the product was found; with --all one such block per match, separated by an empty line.
Otherwise the wizard's message for the outcome: on standard output when no catalogued product is
installed, on standard error when the catalogue could not be had or is malformed (then the
parser's message). Before a failed download's message, standard error gives its cause as the run
log has it ("ulvenor-check: HTTP/1.1 404 Not Found"), and names a temp folder that cannot be used
(or the catalogue file, when something stands at its path);
a --catalogue file that does not exist is named too.

JSON output (one line, UTF-8, on standard output for every outcome):
  {"status": S, "message": M, <match fields>}
  S is "update", "none", "no-catalogue" or "catalogue-error"; M is "Для продукта доступно
  обновление" for "update", else the message above. The match fields, present for "update" only,
  are "root", "file", "id" (a number), "region", "version", "url", "infourl". With --all the match
  fields are replaced by "matches": an array (possibly empty) of objects with those seven fields,
  one per (root, product) found, roots in the order searched, products in catalogue order.

Exit codes:
  0   an update is offered (a catalogued product is installed)
  1   no catalogued product is installed
  2   the catalogue could not be had (download failed, or the file is absent)
  3   the catalogue is malformed
  64  usage error (the message and the synopsis go to standard error)
  70  internal error (out of memory among them)
  74  standard output or error could not be written
  75  --watch: another watcher of the user's runs
  129, 130, 143  stopped by SIGHUP, SIGINT (Ctrl+C) or SIGTERM: the log is closed, no result

With --watch the program follows the removable volumes (the desktop's disk service, the mount
table, gvfs MTP storages) and, each time one is mounted and holds one of the four candidate map
files, runs the whole check on it: download, load, search. A volume without them costs no download;
a volume is checked once per plug (again once it has been unmounted or unplugged); those mounted at
the start are checked then. One line per check on standard output: the volume, then ": " and the
outcome, for an update "update: " with the region, version and links, else the message; with
--json one object per line, {"volume": V, ...} and the fields above. Causes go to standard error.
No run log is written; the catalogue and the lock live in $XDG_CACHE_HOME/ulvenor-watch/ (by
default ~/.cache/ulvenor-watch/). One watcher runs per user: a second says so and ends with 75.
A stop ends it with 129, 130 or 143.

The temp folder is $TMPDIR when set to an absolute path, else the user's own: $XDG_RUNTIME_DIR
(when it is a folder of the user's alone), else /tmp/ulvenor-<uid>, made mode 0700.
The proxy: http_proxy (or all_proxy) as a URL or host:port, hosts named in no_proxy excepted, as
curl reads them (HTTP_PROXY names none); without it the desktop's proxy settings (GNOME, KDE, a
PAC file, whose answers are tried in order), through libproxy.

The run log Ulvenor.log is written in the temp folder as the wizard writes it (not for --help or a
usage error).
)";
  // Replaces the placeholder's five characters, "@URL@", with the default URL. Only the first
  // occurrence is replaced, and the text holds exactly one.
  text.replace(text.find("@URL@"), 5, default_url);
  return text;
}

}  // namespace cli
