// Fetches the catalogue over HTTP into a local file, through the system proxy when one is set.
#ifndef ULVENOR_CATALOGUE_DOWNLOAD_H_
#define ULVENOR_CATALOGUE_DOWNLOAD_H_

#include <filesystem>
#include <string>

#include "catalogue/logfn.h"

namespace updatelist {

// "http://" + the build's catalogue host + "/mapupdater/updatelist.xml".
std::string UpdateListUrl();

// The user's temp folder, ending with a separator.
std::string GetTempDir();

// A dead server fails after connect_ms; a server that stops sending fails after stall_seconds.
struct DownloadTimeouts {
  long connect_ms = 15000;
  long stall_seconds = 30;
};

// Creates (or empties) the file at Path, then GETs Url into it. True when the final answer had a 2xx
// status and its whole body is in the file. On failure the file is left empty (or with the part of
// the body received before the connection broke) and the failure's message is logged. Logs
// "Start download xml <path>..." first and "Download xml finished" last. Never throws.
bool DownloadUpdateList(const std::filesystem::path& Path, const std::string& Url, const LogFn& WriteLog,
                        const DownloadTimeouts& timeouts = {});

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_DOWNLOAD_H_
