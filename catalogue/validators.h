// What identifies the version of the catalogue a file holds, as the server stated it (its ETag and
// Last-Modified headers) and the address that answered, so that a later download from that address
// can ask for the catalogue only when it changed; and the small file that keeps them beside the
// catalogue.
#ifndef ULVENOR_CATALOGUE_VALIDATORS_H_
#define ULVENOR_CATALOGUE_VALIDATORS_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace updatelist {

struct Validators {
  std::string etag;           // one entity tag as sent ("x" or W/"x"); empty: none
  std::string last_modified;  // an HTTP date as sent; empty: none
  // The address whose answer they came with: they are sent to that address only, and a catalogue
  // kept by them is served only on its answer.
  std::string url = {};
  bool empty() const { return etag.empty() && last_modified.empty(); }
  bool operator==(const Validators&) const = default;
};

// A validator is at most this long; the address they belong to at most kMaxValidatorUrlBytes.
inline constexpr size_t kMaxValidatorBytes = 256;
inline constexpr size_t kMaxValidatorUrlBytes = 2048;

// `value` without the white space (space, tab) around it when what remains is one entity tag: an
// optional "W/", then a double quote, at most kMaxValidatorBytes in all of printable ASCII other than
// the double quote, and a closing double quote. Else empty: "*" (any version), a list, a bare
// token, a value cut or changed would name another version, and a line break would add a header
// line of its own.
std::string CleanEtag(std::string_view value);

// `value` without the white space around it when what remains is an HTTP date in its preferred
// form ("Sun, 06 Nov 1994 08:49:37 GMT"); else empty.
std::string CleanLastModified(std::string_view value);

// `v` with each validator cleaned, and the address kept when it is printable ASCII without blanks
// of at most kMaxValidatorUrlBytes. Without such an address, or without a validator left, empty
// validators (no address either).
Validators CleanValidators(const Validators& v);

// Reads the validators kept at `path`: three lines, the address, the ETag and the Last-Modified
// value, cleaned by CleanValidators. The file is read as WriteValidators writes it: never through a
// link, only a regular file of the user's own with no second name. Empty validators when it is
// missing, unreadable, refused, larger than 4 KiB or not of that form.
Validators ReadValidators(const std::filesystem::path& path);

// Writes CleanValidators(v) to `path` as ReadValidators reads it, in a file created for this
// process's exclusive use (no link followed). False, with *error set, when it cannot be written.
bool WriteValidators(const std::filesystem::path& path, const Validators& v, std::string* error);

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_VALIDATORS_H_
