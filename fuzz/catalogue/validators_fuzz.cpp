// The validators a conditional download keeps (the server's ETag and Last-Modified): the header
// values as the download takes them, and the small file that keeps them. Input: the ETag value, the
// Last-Modified value and the file's content, separated by NUL bytes (the content is the rest, NULs
// and all). Checks: a value taken is the one sent without the blanks around it, at most 256 bytes of
// printable ASCII (so it can never add a header line of its own), or nothing; taking it again
// changes nothing; the file is read as two such lines or not at all (anything else, or more than
// 1 KiB, reads as no validators); what is written is read back as written.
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

// A value as the download takes it from a header (and from the file).
std::string Taken(std::string_view value) {
  const std::string taken = updatelist::CleanValidator(value);
  Check(taken.size() <= updatelist::kMaxValidatorBytes);
  for (const char c : taken) Check(c >= 0x20 && c <= 0x7E);
  Check(taken.empty() || (!Blank(taken.front()) && !Blank(taken.back())));
  // Whole or nothing: never cut, never changed inside.
  if (!taken.empty()) {
    const size_t at = value.find(taken);
    Check(at != std::string_view::npos);
    for (const char c : value.substr(0, at)) Check(Blank(c));
    for (const char c : value.substr(at + taken.size())) Check(Blank(c));
  }
  Check(updatelist::CleanValidator(taken) == taken);
  return taken;
}

bool Clean(const updatelist::Validators& v) {
  return updatelist::CleanValidator(v.etag) == v.etag && updatelist::CleanValidator(v.last_modified) == v.last_modified;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view values[2];
  for (std::string_view& value : values) {
    const size_t nul = rest.find('\0');
    value = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  const updatelist::Validators taken = {Taken(values[0]), Taken(values[1])};

  // The kept file as found: two lines of values, else nothing.
  const std::filesystem::path file = fuzz_scratch::Folder() / "catalogue.validators";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    if (!out) abort();
  }
  const updatelist::Validators read = updatelist::ReadValidators(file);
  Check(Clean(read));
  const size_t first = rest.find('\n');
  const size_t second = first == std::string_view::npos ? first : rest.find('\n', first + 1);
  if (rest.size() <= 1024 && second != std::string_view::npos && second + 1 == rest.size()) {
    Check(read ==
          updatelist::Validators{Taken(rest.substr(0, first)), Taken(rest.substr(first + 1, second - first - 1))});
  } else {
    Check(read.empty());
  }

  // Written as the values came, read back as they were taken.
  std::string error;
  const std::filesystem::path kept = fuzz_scratch::Folder() / "written.validators";
  Check(updatelist::WriteValidators(kept, {std::string(values[0]), std::string(values[1])}, &error));
  Check(updatelist::ReadValidators(kept) == taken);
  return 0;
}
