// The outcome of one headless check and how it is written: as text or as one JSON object, and as an
// exit code.
#ifndef ULVENOR_CLI_CLI_OUTPUT_H_
#define ULVENOR_CLI_CLI_OUTPUT_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/updatelist.h"

namespace cli {

enum class CliStatus {
  kUpdate,          // a catalogued product is installed
  kNone,            // no catalogued product is installed
  kNoCatalogue,     // the download failed or the catalogue file is absent
  kCatalogueError,  // the catalogue is malformed
};

inline constexpr int kCliExitUsage = 64;
inline constexpr int kCliExitInternal = 70;
inline constexpr int kCliExitWriteError = 74;  // standard output or error could not be written
inline constexpr int kCliExitBusy = 75;        // another watcher of the user's runs (EX_TEMPFAIL)

// One catalogued product found: the root searched and the map file that holds it.
struct CliMatch {
  std::string root;
  std::string file;
  updatelist::TUpdateRec product;
};

// One drive the check meant to search: its root (or device), and why it was not searched.
struct CliDrive {
  std::string root;
  bool searched = false;
  std::string reason;  // empty when searched
  // Searched, but these could not be read: the map file (or folder on the way) and the cause.
  std::vector<std::pair<std::string, std::string>> unreadable = {};
  std::vector<std::string> cut = {};  // searched only in part: folders and map files cut at a bound
};

struct CliOutcome {
  CliStatus status = CliStatus::kNone;
  std::string message;  // the wizard's message for the outcome, or the parser's
  std::vector<CliMatch> matches;
  // What the caller should hear of besides the outcome, one line each for standard error: no
  // navigator to search, a catalogue file that does not exist, why a download failed (as the log
  // has it) and a temp folder that cannot be used. UTF-8, paths as platform::PathText gives them.
  std::vector<std::string> notes;
  bool stopped = false;  // the check was stopped before it had a result; the rest means nothing
  // The drives of the device step, in the order they were taken: searched or not, so that "nothing
  // found" can be told from "nothing searched". Empty when the check ended before it.
  std::vector<CliDrive> drives = {};
  bool device_step = false;  // the drives were searched (or meant to be): `drives` tells
};

// The outcome's paths (the roots and map files of its matches, the roots of its drives), which are
// the system's bytes, turned into UTF-8 text by `path_utf8`.
void PathsToUtf8(CliOutcome* outcome, const std::function<std::string(const std::string& native)>& path_utf8);

// 0 update, 1 none, 2 no catalogue, 3 malformed catalogue.
int CliExitCode(CliStatus status);

// "update", "none", "no-catalogue", "catalogue-error".
const char* CliStatusName(CliStatus status);

// Whether the text output is an error (standard error) rather than a result (standard output).
bool CliTextIsError(CliStatus status);

// For matches: per match the report's ten lines, the root and the file, blocks separated by an empty
// line; otherwise the message. Every line ends with "\n" and passes through PrintableLine.
std::string ComposeText(const CliOutcome& outcome);

// One JSON object and "\n". Without `all`: status, message and, for a match, the first match's
// fields at the top level; with `all`: status, message and the array "matches". After a device
// step: "searched", the roots searched, "not_searched", the drives not searched with the reason
// ("did not answer in time" for a drive that stopped answering), "unreadable", the map files (and
// folders on the way to them) of searched drives that could not be read, each with its cause, and
// "cut", what was searched only in part (a folder with more names than a listing takes, a map file
// whose product records run past the bound of a read).
std::string ComposeJson(const CliOutcome& outcome, bool all);

}  // namespace cli

#endif  // ULVENOR_CLI_CLI_OUTPUT_H_
