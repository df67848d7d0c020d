// Catalogue texts and paths on their way out: the report (HTML for the report label), the headless
// check's text and its JSON. Input: the fields region, version, url, infourl, root and file,
// separated by NUL bytes. Checks: the report's markup is only its own (fields escaped, a link for each
// address the link rule offers, trimmed); the text has the report's shape, no control character but the line ends and
// valid UTF-8; the JSON is one valid object on one line.
//
// Run: build-asan/fuzz/core/report_fuzz -dict=fuzz/core/report.dict -max_len=100000 -timeout=300 \
//        -rss_limit_mb=2048 corpus-dir fuzz/core/report_seeds
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_output.h"
#include "cli/cli_text.h"
#include "core/check.h"
#include "fuzz/fuzz_utf8.h"

namespace {

using fuzz_utf8::ValidUtf8;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// A small JSON reader: true when `s` from *i on holds one value.
bool JsonValue(std::string_view s, size_t* i, int depth);

bool JsonString(std::string_view s, size_t* i) {
  if (*i >= s.size() || s[*i] != '"') return false;
  for (++*i; *i < s.size(); ++*i) {
    const auto c = static_cast<unsigned char>(s[*i]);
    if (c < 0x20) return false;
    if (c == '"') {
      ++*i;
      return true;
    }
    if (c == '\\') {
      if (++*i >= s.size()) return false;
      const char e = s[*i];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k) {
          if (++*i >= s.size() || std::string_view("0123456789abcdefABCDEF").find(s[*i]) == std::string_view::npos)
            return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
  }
  return false;
}

bool JsonValue(std::string_view s, size_t* i, int depth) {
  if (*i >= s.size() || depth > 8) return false;
  if (s[*i] == '"') return JsonString(s, i);
  if (s[*i] == '{' || s[*i] == '[') {
    const bool object = s[*i] == '{';
    const char close = object ? '}' : ']';
    ++*i;
    if (*i < s.size() && s[*i] == close) {
      ++*i;
      return true;
    }
    for (;;) {
      if (object && (!JsonString(s, i) || *i >= s.size() || s[(*i)++] != ':')) return false;
      if (!JsonValue(s, i, depth + 1) || *i >= s.size()) return false;
      if (s[*i] == close) {
        ++*i;
        return true;
      }
      if (s[(*i)++] != ',') return false;
    }
  }
  const size_t start = *i;
  if (s[*i] == '-') ++*i;
  while (*i < s.size() && s[*i] >= '0' && s[*i] <= '9') ++*i;
  return *i > start && s[*i - 1] != '-';
}

bool StartsOrEndsWithXmlSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  return !s.empty() && (space(s.front()) || space(s.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int k = 0; k < 5; ++k) {
    const size_t nul = rest.find('\0');
    fields.emplace_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  fields.emplace_back(rest);

  updatelist::TUpdateRec rec;
  rec.Id = 7;
  rec.Region = fields[0];
  rec.Version = fields[1];
  rec.Url = fields[2];
  rec.InfoUrl = fields[3];

  // The report: its own markup only, and a link exactly for each address the link rule offers.
  const std::string html = core::ComposeReport(rec);
  const std::string skeleton = core::ComposeReport(updatelist::TUpdateRec{});
  const std::string offered[] = {core::OfferedLink(rec.InfoUrl), core::OfferedLink(rec.Url)};
  const auto links =
      std::count_if(std::begin(offered), std::end(offered), [](const std::string& l) { return !l.empty(); });
  for (const char c : {'<', '>', '"'}) {
    Check(std::count(html.begin(), html.end(), c) == std::count(skeleton.begin(), skeleton.end(), c) + 2 * links);
  }
  size_t at = 0;
  for (const std::string& link : offered) {
    if (link.empty()) continue;
    Check(core::IsOpenableLink(link) && !StartsOrEndsWithXmlSpace(link));
    const std::string escaped = core::HtmlEscape(link);
    const std::string element = "<a href=\"" + escaped + "\">" + escaped + "</a>";
    at = html.find(element, at);
    Check(at != std::string::npos);
    at += element.size();
  }
  Check(core::ReportLines(rec).size() == 10);

  // The headless check's text and JSON.
  cli::CliOutcome outcome;
  outcome.status = cli::CliStatus::kUpdate;
  outcome.message = core::kUpdateLine;
  outcome.matches.push_back({fields[4], fields[5], rec});
  outcome.matches.push_back({fields[5], fields[4], rec});
  const std::string text = cli::ComposeText(outcome);
  Check(ValidUtf8(text));
  Check(std::count(text.begin(), text.end(), '\n') == 2 * 13 + 1);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    Check(b >= 0x20 || c == '\n' || c == '\t');
    Check(b != 0x7F);
  }
  for (const bool all : {false, true}) {
    const std::string json = cli::ComposeJson(outcome, all);
    Check(ValidUtf8(json));
    Check(!json.empty() && json.back() == '\n' && json.find('\n') == json.size() - 1);
    size_t i = 0;
    Check(JsonValue(json, &i, 0) && i == json.size() - 1);
  }
  // Every other outcome, its message from outside text (the parser's reason quotes the document),
  // with and without --all: the same guarantees.
  for (const cli::CliStatus status : {cli::CliStatus::kNone, cli::CliStatus::kNoCatalogue,
                                      cli::CliStatus::kCatalogueError, cli::CliStatus::kUpdate}) {
    cli::CliOutcome other;
    other.status = status;
    other.message = fields[0];
    other.notes = {fields[4], fields[5]};
    const std::string other_text = cli::ComposeText(other);
    Check(ValidUtf8(other_text));
    Check(!other_text.empty() && other_text.back() == '\n');
    for (const char c : other_text) {
      const auto b = static_cast<unsigned char>(c);
      Check((b >= 0x20 && b != 0x7F) || c == '\n' || c == '\t');
    }
    for (const bool all : {false, true}) {
      const std::string json = cli::ComposeJson(other, all);
      Check(ValidUtf8(json) && !json.empty() && json.find('\n') == json.size() - 1);
      size_t i = 0;
      Check(JsonValue(json, &i, 0) && i == json.size() - 1);
      Check(json.find(std::string("\"status\":\"") + cli::CliStatusName(status) + "\"") != std::string::npos);
    }
  }
  for (const std::string& field : fields) {
    Check(ValidUtf8(cli::PrintableLine(field)));
    const std::string quoted = cli::JsonQuote(field);
    size_t i = 0;
    Check(JsonString(quoted, &i) && i == quoted.size());
  }
  return 0;
}
