// The validators a conditional download keeps (the server's ETag and Last-Modified and the address
// that gave them): the header values as the download takes them, and the small file that keeps
// them. Input: the ETag value, the Last-Modified value, the address and the file's content,
// separated by NUL bytes (the content is the rest, NULs and all). Checks: an ETag taken is the one
// sent without the blanks around it, one entity tag of at most 256 bytes of printable ASCII (so it
// can never add a header line of its own), or nothing; a Last-Modified taken is one date of 29
// printable bytes ending in " GMT", or nothing; taking either again changes nothing; validators
// without an address or without a value left are none; the file is read as three such lines or not
// at all (anything else, or more than 4 KiB, reads as no validators); what is written is read back
// as it was cleaned.
//
// Run: scripts/fuzz 60 validators_fuzz
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "catalogue/validators.h"
#include "fuzz/fuzz_scratch.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Whole or nothing: `taken` is `value` without the blanks around it, never cut or changed inside.
void WholeOrNothing(std::string_view value, const std::string& taken) {
  if (taken.empty()) return;
  const size_t at = value.find(taken);
  Check(at != std::string_view::npos);
  for (const char c : value.substr(0, at)) Check(Blank(c));
  for (const char c : value.substr(at + taken.size())) Check(Blank(c));
}

std::string TakenEtag(std::string_view value) {
  const std::string taken = updatelist::CleanEtag(value);
  Check(taken.size() <= updatelist::kMaxValidatorBytes);
  WholeOrNothing(value, taken);
  if (!taken.empty()) {
    std::string_view tag = taken;
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    Check(tag.size() >= 2 && tag.front() == '"' && tag.back() == '"');
    for (const char c : tag.substr(1, tag.size() - 2)) Check(c >= 0x21 && c <= 0x7E && c != '"');
  }
  Check(updatelist::CleanEtag(taken) == taken);
  return taken;
}

std::string TakenDate(std::string_view value) {
  const std::string taken = updatelist::CleanLastModified(value);
  WholeOrNothing(value, taken);
  if (!taken.empty()) {
    Check(taken.size() == 29 && taken.ends_with(" GMT"));
    for (const char c : taken) Check(c >= 0x20 && c <= 0x7E);
  }
  Check(updatelist::CleanLastModified(taken) == taken);
  return taken;
}

updatelist::Validators Taken(std::string_view etag, std::string_view date, std::string_view url) {
  const updatelist::Validators v =
      updatelist::CleanValidators({std::string(etag), std::string(date), std::string(url)});
  const std::string e = TakenEtag(etag);
  const std::string d = TakenDate(date);
  Check(v.empty() ? v.url.empty() : (v.etag == e && v.last_modified == d && v.url == url));
  Check(v.url.size() <= updatelist::kMaxValidatorUrlBytes);
  for (const char c : v.url) Check(c >= 0x21 && c <= 0x7E);
  Check(updatelist::CleanValidators(v) == v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view values[3];
  for (std::string_view& value : values) {
    const size_t nul = rest.find('\0');
    value = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  const updatelist::Validators taken = Taken(values[0], values[1], values[2]);

  // The kept file as found: three lines (address, ETag, Last-Modified), else nothing.
  const std::filesystem::path file = fuzz_scratch::Folder() / "catalogue.validators";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    if (!out) abort();
  }
  const updatelist::Validators read = updatelist::ReadValidators(file);
  Check(updatelist::CleanValidators(read) == read);
  const size_t first = rest.find('\n');
  const size_t second = first == std::string_view::npos ? first : rest.find('\n', first + 1);
  const size_t third = second == std::string_view::npos ? second : rest.find('\n', second + 1);
  if (rest.size() <= 4096 && third != std::string_view::npos && third + 1 == rest.size()) {
    Check(read == Taken(rest.substr(first + 1, second - first - 1), rest.substr(second + 1, third - second - 1),
                        rest.substr(0, first)));
  } else {
    Check(read.empty() && read.url.empty());
  }

  // Written as the values came, read back as they were taken.
  std::string error;
  const std::filesystem::path kept = fuzz_scratch::Folder() / "written.validators";
  Check(updatelist::WriteValidators(kept, {std::string(values[0]), std::string(values[1]), std::string(values[2])},
                                    &error));
  Check(updatelist::ReadValidators(kept) == taken);
  return 0;
}
