/*
 * Turns a CliOutcome into what the headless check writes: its status into an exit code and a name,
 * and its matches and drives into a text block or a single JSON line. ComposeText and ComposeJson
 * copy paths as they stand, so any conversion by PathsToUtf8 has to happen before them. JsonQuote
 * escapes each JSON value and PrintableLine each text line.
 */
#include "cli/cli_output.h"

#include "cli/cli_text.h"
#include "core/check.h"
#include "core/links.h"

namespace cli {

// Rewrites each path in place; the message, the notes and the product fields are left untouched.
void PathsToUtf8(CliOutcome* outcome, const std::function<std::string(const std::string& native)>& path_utf8) {
  for (CliMatch& match : outcome->matches) {
    match.root = path_utf8(match.root);
    match.file = path_utf8(match.file);
  }
  for (CliDrive& drive : outcome->drives) {
    drive.root = path_utf8(drive.root);
    // Only the path of each pair is converted; its cause stays as it is.
    for (auto& item : drive.unreadable) item.first = path_utf8(item.first);
    for (std::string& path : drive.cut) path = path_utf8(path);
  }
}

// The code after the switch is reached only by a value outside the enumerators, such as one cast
// from an int, and answers 70.
int CliExitCode(CliStatus status) {
  switch (status) {
    case CliStatus::kUpdate:
      return 0;
    case CliStatus::kNone:
      return 1;
    case CliStatus::kNoCatalogue:
      return 2;
    case CliStatus::kCatalogueError:
      return 3;
  }
  return kCliExitInternal;
}

// An out-of-range value gives the empty string.
const char* CliStatusName(CliStatus status) {
  switch (status) {
    case CliStatus::kUpdate:
      return "update";
    case CliStatus::kNone:
      return "none";
    case CliStatus::kNoCatalogue:
      return "no-catalogue";
    case CliStatus::kCatalogueError:
      return "catalogue-error";
  }
  return "";
}

bool CliTextIsError(CliStatus status) {
  return status == CliStatus::kNoCatalogue || status == CliStatus::kCatalogueError;
}

std::string ComposeText(const CliOutcome& outcome) {
  std::string out;
  // Each piece passes through PrintableLine and gets its own "\n", so no field can add or split
  // lines.
  auto line = [&](const std::string& text) { out += PrintableLine(text) + "\n"; };
  // With no match, the whole output is the message on one line.
  if (outcome.matches.empty()) {
    line(outcome.message);
    return out;
  }
  for (size_t i = 0; i < outcome.matches.size(); ++i) {
    const CliMatch& match = outcome.matches[i];
    // The blank line goes between blocks only, never before the first or after the last.
    if (i > 0) out += "\n";
    // A report line holding a line break would break the block's shape: PrintableLine marks it.
    for (const std::string& report_line : core::ReportLines(match.product)) line(report_line);
    out += "\n";
    line("Папка навигатора: " + match.root);
    line("Файл карты: " + match.file);
  }
  return out;
}

namespace {

// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "literal" + std::string&&.
void AppendMatchFields(const CliMatch& match, std::string& out) {
  // Writes the fields without braces or a leading comma, so the same fields can form an array
  // element or join the top-level object.
  const updatelist::TUpdateRec& p = match.product;
  out += "\"root\":";
  out += JsonQuote(match.root);
  out += ",\"file\":";
  out += JsonQuote(match.file);
  out += ",\"id\":";
  // The id goes out unquoted, as a JSON number.
  out += std::to_string(p.Id);
  out += ",\"region\":";
  out += JsonQuote(p.Region);
  out += ",\"version\":";
  out += JsonQuote(p.Version);
  out += ",\"url\":";
  out += JsonQuote(core::OfferedLink(p.Url));
  out += ",\"infourl\":";
  out += JsonQuote(core::OfferedLink(p.InfoUrl));
}

}  // namespace

std::string ComposeJson(const CliOutcome& outcome, bool all) {
  std::string out = "{\"status\":";
  out += JsonQuote(CliStatusName(outcome.status));
  out += ",\"message\":";
  out += JsonQuote(outcome.message);
  // With `all`, "matches" is always present, as [] when nothing matched; without it, no match adds
  // no field.
  if (all) {
    out += ",\"matches\":[";
    for (size_t i = 0; i < outcome.matches.size(); ++i) {
      out += i > 0 ? ",{" : "{";
      AppendMatchFields(outcome.matches[i], out);
      out += "}";
    }
    out += "]";
  } else if (!outcome.matches.empty()) {
    out += ",";
    AppendMatchFields(outcome.matches.front(), out);
  }
  // Without a device step the object ends here, so the drive arrays are absent rather than empty.
  if (!outcome.device_step) {
    out += "}\n";
    return out;
  }
  // All four arrays are filled in one pass over the drives; each adds its leading comma only once
  // it is no longer empty.
  std::string searched, not_searched, unreadable, cut;
  for (const CliDrive& drive : outcome.drives) {
    for (const auto& [path, cause] : drive.unreadable) {
      unreadable += unreadable.empty() ? "{\"path\":" : ",{\"path\":";
      unreadable += JsonQuote(path);
      unreadable += ",\"cause\":";
      unreadable += JsonQuote(cause);
      unreadable += "}";
    }
    for (const std::string& path : drive.cut) {
      cut += cut.empty() ? "" : ",";
      cut += JsonQuote(path);
    }
    if (drive.searched) {
      searched += searched.empty() ? "" : ",";
      searched += JsonQuote(drive.root);
      // A searched drive goes only into "searched".
      continue;
    }
    not_searched += not_searched.empty() ? "{\"root\":" : ",{\"root\":";
    not_searched += JsonQuote(drive.root);
    not_searched += ",\"reason\":";
    not_searched += JsonQuote(drive.reason);
    not_searched += "}";
  }
  // The arrays always appear, possibly empty: a searched "/a" and an unsearched "/b" with reason
  // "r" give
  // "searched":["/a"],"not_searched":[{"root":"/b","reason":"r"}],"unreadable":[],"cut":[].
  out += ",\"searched\":[";
  out += searched;
  out += "],\"not_searched\":[";
  out += not_searched;
  out += "],\"unreadable\":[";
  out += unreadable;
  out += "],\"cut\":[";
  out += cut;
  out += "]}\n";
  return out;
}

}  // namespace cli
