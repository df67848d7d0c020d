// A path as UTF-8 text, for log lines and messages.
#ifndef ULVENOR_CATALOGUE_PATHTEXT_H_
#define ULVENOR_CATALOGUE_PATHTEXT_H_

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace updatelist {

// The path's bytes are in the locale's codeset; the run log writes them back unchanged.
inline std::string PathText(const std::filesystem::path& path) { return platform::PathText(path); }

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_PATHTEXT_H_
