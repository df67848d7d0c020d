// Where the catalogue comes from and where it goes.
#include "catalogue/download.h"
#include "catalogue/limits.h"
#include "platform/platform.h"

#ifndef ULVENOR_UPDATE_LIST_HOST
#error "ULVENOR_UPDATE_LIST_HOST must name the catalogue server (a build setting)"
#endif
#ifndef ULVENOR_CATALOGUE_MAX_BYTES
#error "ULVENOR_CATALOGUE_MAX_BYTES must give the catalogue's size cap (a build setting)"
#endif

namespace updatelist {

// Plain HTTP, joined from the ULVENOR_UPDATE_LIST_HOST build setting and a fixed path; a build
// without that setting stops at its #error.
std::string UpdateListUrl() { return std::string("http://") + ULVENOR_UPDATE_LIST_HOST + "/mapupdater/updatelist.xml"; }

int64_t MaxCatalogueBytes() { return static_cast<int64_t>(ULVENOR_CATALOGUE_MAX_BYTES); }

// The size named here is always the build's cap, read through MaxCatalogueBytes.
std::string TooLargeMessage() {
  return "The catalogue is larger than the size limit of " + std::to_string(MaxCatalogueBytes()) + " bytes.";
}

// Hands back platform::TempDir's answer unchanged.
std::string GetTempDir() { return platform::TempDir(); }

}  // namespace updatelist
