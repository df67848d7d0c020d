#include "catalogue/validators.h"

#include <cerrno>

#include "platform/text/codeset.h"
#include "platform/files/exclusive_file.h"
#include "platform/files/files.h"

namespace updatelist {

namespace {

constexpr size_t kMaxFileBytes = 1024;

}  // namespace

std::string CleanValidator(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.size() > kMaxValidatorBytes) return {};
  for (char c : value) {
    if (c < 0x20 || c > 0x7E) return {};
  }
  return std::string(value);
}

Validators ReadValidators(const std::filesystem::path& path) {
  std::string bytes;
  int error_number = 0;
  if (!platform::ReadSmallFile(platform::FileSource::System(), path, kMaxFileBytes, &bytes, &error_number)) return {};
  const size_t first = bytes.find('\n');
  if (first == std::string::npos) return {};
  const size_t second = bytes.find('\n', first + 1);
  if (second == std::string::npos || second + 1 != bytes.size()) return {};
  return {CleanValidator(std::string_view(bytes).substr(0, first)),
          CleanValidator(std::string_view(bytes).substr(first + 1, second - first - 1))};
}

bool WriteValidators(const std::filesystem::path& path, const Validators& v, std::string* error) {
  const std::string bytes = CleanValidator(v.etag) + "\n" + CleanValidator(v.last_modified) + "\n";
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
