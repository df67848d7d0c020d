/*
 * Cleans HTTP cache validators and the address they came from, and keeps them in a small
 * three-line file. CleanEtag and CleanLastModified each return the trimmed value when it has one
 * exact shape, else empty; CleanValidators applies both and drops everything when the address is
 * unusable or no validator survives. ReadValidators and WriteValidators share the layout address,
 * ETag, Last-Modified, each line ended by '\n', and both pass through CleanValidators.
 */
#include "catalogue/validators.h"

#include <array>
#include <cerrno>

#include "platform/files/exclusive_file.h"
#include "platform/text/codeset.h"

namespace updatelist {

namespace {

// A valid file is at most 2048 + 256 + 29 + 3 = 2336 bytes, well inside this cap.
constexpr size_t kMaxFileBytes = 4096;

std::string_view Trimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether text[at...] is one of `names`, all of the same length.
template <size_t N>
bool OneOf(std::string_view text, size_t at, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (text.substr(at, name.size()) == name) return true;
  }
  return false;
}

}  // namespace

std::string CleanEtag(std::string_view value) {
  value = Trimmed(value);
  // The bound counts the whole value, "W/" and quotes included.
  if (value.size() > kMaxValidatorBytes) return {};
  std::string_view tag = value;
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return {};
  // W/"abc" strips to "abc" in quotes, its inner bytes pass, and W/"abc" is returned with its
  // prefix; "" passes with an empty tag, while a lone quote fails the size check.
  for (char c : tag.substr(1, tag.size() - 2)) {
    // Printable ASCII but the double quote: the only bytes of an entity tag kept.
    if (c < 0x21 || c > 0x7E || c == '"') return {};
  }
  return std::string(value);
}

std::string CleanLastModified(std::string_view value) {
  value = Trimmed(value);
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // '#' a digit, '?' the day's and the month's names, checked above; anything else stands for itself.
  constexpr std::string_view kShape = "???, ## ??? #### ##:##:## GMT";
  // The date is 29 bytes, with the day name at offset 0 and the month name at offset 8 ("Sun, 06
  // Nov").
  if (value.size() != kShape.size() || !OneOf(value, 0, kDays) || !OneOf(value, 8, kMonths)) return {};
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == '#' ? !IsDigit(value[i]) : kShape[i] != '?' && value[i] != kShape[i]) return {};
  }
  return std::string(value);
}

Validators CleanValidators(const Validators& v) {
  if (v.url.empty() || v.url.size() > kMaxValidatorUrlBytes) return {};
  for (char c : v.url) {
    if (c < 0x21 || c > 0x7E) return {};
  }
  Validators clean{CleanEtag(v.etag), CleanLastModified(v.last_modified), v.url};
  // With no validator left, the address is dropped too, so a result is all-empty or usable.
  return clean.empty() ? Validators{} : clean;
}

Validators ReadValidators(const std::filesystem::path& path) {
  std::string bytes;
  int error_number = 0;
  if (!platform::ReadExclusiveFile(path, kMaxFileBytes, &bytes, &error_number)) return {};
  std::string_view rest(bytes);
  std::array<std::string_view, 3> lines;
  // Exactly three lines, each ended by '\n': a missing final newline returns at once, and bytes
  // after the third make the check below fail.
  for (std::string_view& line : lines) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return {};
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
  }
  if (!rest.empty()) return {};
  // Validators lists etag, last_modified, url, while the file holds the address first.
  return CleanValidators({std::string(lines[1]), std::string(lines[2]), std::string(lines[0])});
}

bool WriteValidators(const std::filesystem::path& path, const Validators& v, std::string* error) {
  const Validators clean = CleanValidators(v);
  // When cleaning leaves nothing, "\n\n\n" is written, which reads back as empty validators
  // because the address is empty.
  const std::string bytes = clean.url + "\n" + clean.etag + "\n" + clean.last_modified + "\n";
  platform::ExclusiveFile file;
  if (!file.Create(path, error)) return false;
  if (!file.Write(bytes.data(), bytes.size())) {
    if (error != nullptr) {
      *error = "Cannot write file \"" + platform::PathText(path) + "\". " + platform::SystemErrorText(errno);
    }
    return false;
  }
  file.Close();
  return true;
}

}  // namespace updatelist
