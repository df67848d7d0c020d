// Text that leaves the headless check: JSON string literals, and lines safe to show on a terminal.
// Catalogue texts come from a server and paths from a device, so neither may steer the reader's
// terminal or break the shape of the output.
#ifndef ULVENOR_CLI_CLI_TEXT_H_
#define ULVENOR_CLI_CLI_TEXT_H_

#include <string>
#include <string_view>

namespace cli {

// `text` as a JSON string literal, quotes included: '"' and '\' escaped, control characters below
// U+0020 as \b \f \n \r \t or \u00XX, other characters as UTF-8; bytes that are not valid UTF-8
// become \ufffd, so the result is always valid UTF-8.
std::string JsonQuote(std::string_view text);

// `text` for one line of terminal output, as ulvenor::PrintableText shows it: control characters
// (U+0000 to U+001F, U+007F, U+0080 to U+009F), line and paragraph separators and bytes that are not
// valid UTF-8 each become '?'.
std::string PrintableLine(std::string_view text);

// The program's UTF-8 text for standard output or standard error, in the locale's `codeset`, with
// '?' for what that codeset cannot show. UTF-8 is given as it is.
std::string InCodeset(const std::string& utf8, const std::string& codeset);

// A path's bytes, which are in the locale's `codeset`, as UTF-8 text (U+FFFD for a byte the codeset
// cannot decode). UTF-8: the bytes as they are.
std::string PathUtf8(const std::string& native, const std::string& codeset);

}  // namespace cli

#endif  // ULVENOR_CLI_CLI_TEXT_H_
