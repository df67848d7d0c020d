// The catalogue's size cap, a build setting.
#include "catalogue/limits.h"

#include <string>

#ifndef ULVENOR_CATALOGUE_MAX_BYTES
#error "ULVENOR_CATALOGUE_MAX_BYTES must give the catalogue's size cap (a build setting)"
#endif

namespace updatelist {

// The cap is the ULVENOR_CATALOGUE_MAX_BYTES build setting, widened to int64_t; a build without it
// stops at the #error above.
int64_t MaxCatalogueBytes() { return static_cast<int64_t>(ULVENOR_CATALOGUE_MAX_BYTES); }

// Forwards to the other overload with the build's cap, so both log the same text.
std::string TooLargeMessage() { return TooLargeMessage(MaxCatalogueBytes()); }

std::string TooLargeMessage(int64_t max_bytes) {
  return "The catalogue is larger than the size limit of " + std::to_string(max_bytes) + " bytes.";
}

}  // namespace updatelist
