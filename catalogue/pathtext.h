// A path as UTF-8 text, for log lines and messages.
#ifndef ULVENOR_CATALOGUE_PATHTEXT_H_
#define ULVENOR_CATALOGUE_PATHTEXT_H_

#include <filesystem>
#include <string>

namespace updatelist {

inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_PATHTEXT_H_
