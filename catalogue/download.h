// Fetches the catalogue over HTTP into a local file, through the system proxy when one is set.
#ifndef ULVENOR_CATALOGUE_DOWNLOAD_H_
#define ULVENOR_CATALOGUE_DOWNLOAD_H_

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "catalogue/logfn.h"
#include "catalogue/validators.h"
#include "platform/files/exclusive_file.h"

namespace updatelist {

// "http://" + the build's catalogue host + "/mapupdater/updatelist.xml".
std::string UpdateListUrl();

// A dead server fails after connect_ms; a server that stops sending fails after stall_seconds; and
// whatever the server does, the whole download (redirects included) fails after total_ms, so a
// server that trickles its answer cannot hold the check for longer. The desktop's proxy settings
// (a PAC file on the network) get proxy_ms to answer before the request goes out without a proxy.
struct DownloadTimeouts {
  long connect_ms = 15000;
  long stall_seconds = 30;
  long total_ms = 120000;
  int proxy_ms = 5000;
};

// Lets another thread (a signal watcher, a window that goes away) stop a download at once. The
// running download, or any later one, then fails with `reason` as its message. Thread-safe.
class DownloadStop {
 public:
  void Stop(const std::string& reason = "Download stopped.");
  bool Stopped() const { return stopped_.load(); }
  std::string Reason() const;

  // Once stopped: true the first time only, with *reason set, so that the stop's reason goes into
  // the run log once whoever writes it (a step that ends, the program's last words).
  bool ClaimReasonLine(std::string* reason);

  // The running download registers how to wake itself up; an empty function unregisters it.
  void SetWake(std::function<void()> wake);

 private:
  mutable std::mutex mu_;
  std::atomic<bool> stopped_{false};
  std::string reason_;
  bool reason_claimed_ = false;
  std::function<void()> wake_;
};

// Why a download failed, for a caller that shows it: the message the log has, and whether it was
// the local file (not the network or the server) that failed.
struct DownloadFailure {
  std::string message;
  bool file = false;
  // What stood at the file's path and kept it from being created, when that was the trouble rather
  // than the folder.
  platform::FileRefusal refusal = platform::FileRefusal::kNone;
};

// Sets up the HTTP client's libraries (done by the first download otherwise). A program that
// registers exit handlers of its own calls it first, so that theirs run after its own.
void PrepareDownloads();

// Creates (or empties) the file at Path, then GETs Url into it. True when the final answer had a 2xx
// status and its whole body is in the file. On failure (whatever the cause: a time-out, `stop`, a
// cut connection, a full disk, the size cap) the file is left empty and the failure's message is
// logged, and given in `failure` when asked for. Logs "Start download xml <path>..."
// first and "Download xml finished" last. Never throws.
bool DownloadUpdateList(const std::filesystem::path& Path, const std::string& Url, const LogFn& WriteLog,
                        const DownloadTimeouts& timeouts = {}, DownloadStop* stop = nullptr,
                        DownloadFailure* failure = nullptr);

// What a download that asked for the catalogue only if it changed found.
struct ConditionalAnswer {
  bool not_modified = false;  // the server answered 304 Not Modified: the file was kept as it was
  // The validators of the file now at Path, with Url as their address: a 200's (cleaned by
  // CleanValidators; empty when the server sent none, or when the answer came through a redirect),
  // or on 304 those that were sent, each replaced by the one the 304 gives (a value refused by the
  // cleaning then leaves none).
  Validators validators;
};

// Downloads the catalogue only when it changed since the file at Path was downloaded with the
// validators `previous`. They go out as If-None-Match and If-Modified-Since (cleaned by
// CleanValidators) when they belong to Url and the file at Path is there as a regular file, not a
// link. True when the file at Path holds the catalogue: kept as it was on 304 Not Modified, or
// replaced by a 200's whole body. A 304 that came through a redirect or names another entity tag
// than the one sent keeps nothing: the catalogue is asked once more without validators. The body
// goes into the sibling file Path + ".part", made anew (ExclusiveFile::CreateAnew), and is renamed
// over Path only once complete. On failure (as DownloadUpdateList's, or a 304 to a request without
// validators) the file at Path is left as it was and the sibling is removed. Logs as
// DownloadUpdateList. Never throws.
bool DownloadUpdateListIfChanged(const std::filesystem::path& Path, const std::string& Url, const Validators& previous,
                                 ConditionalAnswer* answer, const LogFn& WriteLog,
                                 const DownloadTimeouts& timeouts = {}, DownloadStop* stop = nullptr,
                                 DownloadFailure* failure = nullptr);

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_DOWNLOAD_H_
