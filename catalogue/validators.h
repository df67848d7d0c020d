// What identifies the version of the catalogue a file holds, as the server stated it (its ETag and
// Last-Modified headers), so that a later download can ask for the catalogue only when it changed;
// and the small file that keeps them beside the catalogue.
#ifndef ULVENOR_CATALOGUE_VALIDATORS_H_
#define ULVENOR_CATALOGUE_VALIDATORS_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace updatelist {

struct Validators {
  std::string etag;           // the ETag header's value as sent (quotes and W/ included); empty: none
  std::string last_modified;  // the Last-Modified header's value as sent; empty: none
  bool empty() const { return etag.empty() && last_modified.empty(); }
  bool operator==(const Validators&) const = default;
};

// A validator is at most this long.
inline constexpr size_t kMaxValidatorBytes = 256;

// `value` without the white space (space, tab) around it when what remains is at most
// kMaxValidatorBytes of printable ASCII; else empty (refused whole: a validator that was cut or
// changed would name another version, and a line break would add a header line of its own).
std::string CleanValidator(std::string_view value);

// Reads the validators kept at `path`: two lines, the ETag and the Last-Modified value, each
// cleaned by CleanValidator. Empty validators when the file is missing, unreadable, larger than
// 1 KiB or not of that form.
Validators ReadValidators(const std::filesystem::path& path);

// Writes `v` to `path` as ReadValidators reads it, in a file created for this process's exclusive
// use (no link followed). False, with *error set, when it cannot be written.
bool WriteValidators(const std::filesystem::path& path, const Validators& v, std::string* error);

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_VALIDATORS_H_
