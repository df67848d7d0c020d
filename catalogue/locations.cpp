// Where the catalogue comes from and where it goes.
#include "catalogue/download.h"
#include "platform/platform.h"

#ifndef ULVENOR_UPDATE_LIST_HOST
#error "ULVENOR_UPDATE_LIST_HOST must name the catalogue server (a build setting)"
#endif

namespace updatelist {

std::string UpdateListUrl() { return std::string("http://") + ULVENOR_UPDATE_LIST_HOST + "/mapupdater/updatelist.xml"; }

std::string GetTempDir() { return platform::TempDir(); }

}  // namespace updatelist
