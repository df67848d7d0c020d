#include "catalogue/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "catalogue/limits.h"
#include "platform/files/exclusive_file.h"
#include "platform/net/proxy.h"
#include "platform/net/socket.h"
#include "platform/text/codeset.h"

#ifndef ULVENOR_UPDATE_LIST_HOST
#error "ULVENOR_UPDATE_LIST_HOST must name the catalogue server (a build setting)"
#endif

namespace updatelist {

std::string UpdateListUrl() { return std::string("http://") + ULVENOR_UPDATE_LIST_HOST + "/mapupdater/updatelist.xml"; }

namespace {

// The header's value, not just "UPD 1.0": the server sees "User-Agent: User-Agent: UPD 1.0".
constexpr char kUserAgent[] = "User-Agent: UPD 1.0";
constexpr long kMaxRedirects = 15;

struct Transfer {
  platform::ExclusiveFile* file = nullptr;
  std::string status_line;  // of the response now arriving, as the server sent it
  int status = 0;
  bool status_next = true;   // the next header line is a response's status line
  bool in_response = false;  // inside a response's header block (not a trailer)
  bool location = false;     // the block holds a Location header
  bool write_failed = false;
  int write_errno = 0;
  int socket_errno = 0;  // why the last socket could not be opened
  // Every body counts towards the cap, whatever its status: a server must not be able to keep the
  // client reading, nor fill the disk.
  int64_t max_bytes = 0;
  int64_t body_bytes = 0;
  bool too_large = false;
  Validators seen;  // of the response now arriving (without its address)
  int etags = 0;    // its ETag headers: a second one leaves none
  int last_modifieds = 0;
};

// A download that asks for the catalogue only if it changed: the validators it sends, and what the
// server answered.
struct Conditions {
  Validators send;
  Validators seen;
  bool etag_seen = false;  // the final answer had an ETag header, kept or not
  bool last_modified_seen = false;
  bool redirected = false;  // the final answer came from another address than the one asked
  bool not_modified = false;
};

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

// ASCII-only, whatever the locale: a header's name against `name` ("location:").
bool HasName(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// Every line of every header block passes here: of redirect hops, interim answers and the final
// one, and a chunked body's trailer. Only the first line of a response's block is its status line;
// after the final response's block only trailers come, which are never one.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    // The end of a block. Another response follows an interim answer (1xx) and a redirect that is
    // followed (3xx with a Location; never 304).
    const bool redirect = t->status >= 300 && t->status <= 399 && t->status != 304 && t->location;
    t->status_next = t->in_response && ((t->status >= 100 && t->status <= 199) || redirect);
    t->in_response = false;
    return length;
  }
  if (t->status_next) {
    t->status_next = false;
    t->in_response = true;
    t->location = false;
    t->status_line = std::string(line);
    t->status = 0;
    t->seen = {};
    t->etags = 0;
    t->last_modifieds = 0;
    const size_t space = line.find(' ');
    if (line.starts_with("HTTP/") && space != std::string_view::npos && line.size() >= space + 4) {
      for (size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
          t->status = 0;
          break;
        }
        t->status = t->status * 10 + (line[i] - '0');
      }
    }
  } else if (t->in_response && HasName(line, "location:")) {
    t->location = true;
  } else if (t->in_response && HasName(line, "etag:")) {
    // Two of them name no one version: neither is kept.
    t->seen.etag = ++t->etags == 1 ? CleanEtag(line.substr(5)) : std::string();
  } else if (t->in_response && HasName(line, "last-modified:")) {
    t->seen.last_modified = ++t->last_modifieds == 1 ? CleanLastModified(line.substr(14)) : std::string();
  }
  return length;
}

// Only a success answer's body reaches the file; the body of any other answer is dropped.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (static_cast<int64_t>(length) > t->max_bytes - t->body_bytes) {
    t->too_large = true;
    return 0;  // stops the transfer
  }
  t->body_bytes += static_cast<int64_t>(length);
  if (!IsSuccess(t->status)) return length;
  if (!t->file->Write(data, length)) {
    t->write_failed = true;
    t->write_errno = errno;
    return 0;  // stops the transfer
  }
  return length;
}

// Bodies that libcurl reads without handing them over (of a redirect it follows) count too.
int OnProgress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (now > t->max_bytes) t->too_large = true;
  return t->too_large ? 1 : 0;  // non-zero stops the transfer
}

// libcurl (7.88) keeps the reason why it could not open a socket to itself and reports any such
// failure as "Couldn't connect to server": the socket is opened here, so that the reason is known.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  const int fd = platform::OpenSocket(address->family, address->socktype, address->protocol, &t->socket_errno);
  return fd >= 0 ? static_cast<curl_socket_t>(fd) : CURL_SOCKET_BAD;
}

std::once_flag curl_once;

using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using Clock = std::chrono::steady_clock;

// Registers the transfer's wake-up with `stop` for as long as it runs.
class StopBinding {
 public:
  StopBinding(DownloadStop* stop, CURLM* multi) : stop_(stop) {
    if (stop_ != nullptr) stop_->SetWake([multi] { curl_multi_wakeup(multi); });
  }
  ~StopBinding() {
    if (stop_ != nullptr) stop_->SetWake(nullptr);
  }
  StopBinding(const StopBinding&) = delete;
  StopBinding& operator=(const StopBinding&) = delete;

 private:
  DownloadStop* stop_;
};

// libcurl's messages quote a proxy address it cannot use as the environment gave it, credentials
// and all: each address the environment names is shown as the log may show it.
std::string WithoutProxyCredentials(std::string message) {
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    const std::string address(value);
    const std::string shown = platform::ProxyForLog(address);
    for (size_t at = message.find(address); at != std::string::npos; at = message.find(address, at + shown.size())) {
      message.replace(at, address.size(), shown);
    }
  }
  return message;
}

std::string TimedOut(long total_ms) {
  return "Operation timed out after " + std::to_string(total_ms) + " milliseconds";
}

// Runs the transfer of `c` to its end, or until `stop` or the overall limit ends it. The transfer is
// driven here rather than by curl_easy_perform so that a stop is seen at once and the limit holds
// for the whole download, each redirect hop included; libcurl is given no overall limit of its own,
// whose message would name the time of the hop it struck in. On failure returns false and sets
// *error.
bool Perform(CURL* c, const DownloadTimeouts& timeouts, DownloadStop* stop, CURLcode* result, std::string* error) {
  MultiHandle multi(curl_multi_init(), curl_multi_cleanup);
  if (multi == nullptr || curl_multi_add_handle(multi.get(), c) != CURLM_OK) {
    *error = "Cannot start the HTTP client.";
    return false;
  }
  struct Remove {
    CURLM* multi;
    CURL* c;
    ~Remove() { curl_multi_remove_handle(multi, c); }
  } remove{multi.get(), c};
  StopBinding binding(stop, multi.get());
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeouts.total_ms);
  for (;;) {
    if (stop != nullptr && stop->Stopped()) {
      *error = stop->Reason();
      return false;
    }
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      *error = curl_multi_strerror(mc);
      return false;
    }
    if (running == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      *error = TimedOut(timeouts.total_ms);
      return false;
    }
    // Sockets, a wake-up from Stop() and libcurl's own timers end the wait; the limit bounds it.
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
  }
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
      *result = msg->data.result;
      return true;
    }
  }
  *error = "The HTTP client gave no result.";
  return false;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The transfer's options: the request, its bounds and the proxy, and the callbacks into `transfer`.
// CURLE_OK, or the first option that could not be set.
CURLcode SetOptions(CURL* c, const std::string& url, const platform::SystemProxy& proxy,
                    const DownloadTimeouts& timeouts, Transfer* transfer, char* message) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_ERRORBUFFER, message);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  set(CURLOPT_OPENSOCKETDATA, transfer);
  set(CURLOPT_USERAGENT, kUserAgent);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  // Plain HTTP only, also after a redirect: a redirect to https fails with the client's message.
  set(CURLOPT_PROTOCOLS_STR, "http");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http");
  // The environment's proxy and no_proxy are read by libcurl itself, so that the request goes as
  // the curl program's would. Otherwise both are set, which turns that reading off.
  const std::string address = "http://" + proxy.host + ":" + std::to_string(proxy.port);
  if (proxy.route != platform::SystemProxy::Route::kEnvironment) {
    set(CURLOPT_PROXY, proxy.route == platform::SystemProxy::Route::kProxy ? address.c_str() : "");
    set(CURLOPT_NOPROXY, "");
  }
  set(CURLOPT_CONNECTTIMEOUT_MS, timeouts.connect_ms);
  // Less than one byte a second for stall_seconds ends the request, also while awaiting the answer.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, timeouts.stall_seconds);
  // An announced length over the cap fails before the body is read.
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer->max_bytes));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, OnProgress);
  set(CURLOPT_XFERINFODATA, transfer);
#if LIBCURL_VERSION_NUM >= 0x075700
  // A transfer stopped while a host name is being resolved is left at once: the resolver's thread
  // is left to finish on its own rather than waited for.
  set(CURLOPT_QUICK_EXIT, 1L);
#endif
  set(CURLOPT_HEADERFUNCTION, OnHeader);
  set(CURLOPT_HEADERDATA, transfer);
  set(CURLOPT_WRITEFUNCTION, OnBody);
  set(CURLOPT_WRITEDATA, transfer);
  return rc;
}

// The validators of `conditions` as request headers, kept in *headers. False when the list cannot
// be built; *conditional tells whether any was sent.
bool SetConditionHeaders(CURL* c, const Conditions& conditions, HeaderList* headers, bool* conditional, CURLcode* rc) {
  // Cleaned again here: whatever the caller kept, no value can add a header line of its own.
  const std::pair<const char*, std::string> asked[] = {
      {"If-None-Match: ", CleanEtag(conditions.send.etag)},
      {"If-Modified-Since: ", CleanLastModified(conditions.send.last_modified)}};
  for (const auto& [name, value] : asked) {
    if (value.empty()) continue;
    curl_slist* more = curl_slist_append(headers->get(), (name + value).c_str());
    if (more == nullptr) return false;
    headers->release();
    headers->reset(more);
    *conditional = true;
  }
  if (*headers != nullptr && *rc == CURLE_OK) *rc = curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers->get());
  return true;
}

// Why a transfer that ran to its end (with `rc`) failed, if it did: the body's cap, the file, the
// system's descriptors, then libcurl's own message. False and *error set when it failed.
bool TransferSucceeded(const Transfer& transfer, CURLcode rc, const char* message, const platform::SystemProxy& proxy,
                       const std::filesystem::path& path, std::string* error, bool* file_failed, bool* too_large) {
  if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    *error = TooLargeMessage();
    *too_large = true;
    return false;
  }
  if (transfer.write_failed) {
    *file_failed = true;
    *error =
        "Cannot write file \"" + platform::PathText(path) + "\". " + platform::SystemErrorText(transfer.write_errno);
    return false;
  }
  if (rc != CURLE_OK && platform::OutOfDescriptors(transfer.socket_errno)) {
    *error = "Cannot open a network connection. " + platform::SystemErrorText(transfer.socket_errno);
    return false;
  }
  if (rc != CURLE_OK) {
    *error = message[0] != '\0' ? message : curl_easy_strerror(rc);
    while (!error->empty() && (error->back() == '\n' || error->back() == '\r')) error->pop_back();
    if (proxy.route == platform::SystemProxy::Route::kEnvironment) *error = WithoutProxyCredentials(*error);
    return false;
  }
  return true;
}

// The answer's status: a success, or with `conditional` a 304 (then conditions->not_modified).
bool AnswerSucceeded(CURL* c, const Transfer& transfer, bool conditional, Conditions* conditions, std::string* error) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (conditions != nullptr) {
    conditions->seen = transfer.seen;
    conditions->etag_seen = transfer.etags > 0;
    conditions->last_modified_seen = transfer.last_modifieds > 0;
    long redirects = 0;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
    conditions->redirected = redirects > 0;
  }
  if (conditional && status == 304 && transfer.status == 304) {
    conditions->not_modified = true;
    return true;
  }
  if (!IsSuccess(status) || !IsSuccess(transfer.status)) {
    *error = !transfer.status_line.empty() ? transfer.status_line : "HTTP status " + std::to_string(status);
    return false;
  }
  return true;
}

// One GET of `url` into `file`, conditional when `conditions` is given: a 304 answer to the
// validators it sends then succeeds too. On failure returns false and sets *error, *file_failed when
// the file could not be written, and *too_large when the body went beyond the size cap.
// *unreachable is set when the request found no one to take it (the proxy or the server refused
// the connection, or never answered it), so that no byte arrived.
bool Get(const std::string& url, const platform::SystemProxy& proxy, const std::filesystem::path& path,
         platform::ExclusiveFile& file, const DownloadTimeouts& timeouts, DownloadStop* stop, std::string* error,
         bool* file_failed, bool* too_large, Conditions* conditions = nullptr, bool* unreachable = nullptr) {
  PrepareDownloads();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (curl == nullptr) {
    *error = "Cannot start the HTTP client.";
    return false;
  }
  CURL* c = curl.get();
  Transfer transfer;
  transfer.file = &file;
  transfer.max_bytes = MaxCatalogueBytes();
  char message[CURL_ERROR_SIZE] = "";
  CURLcode rc = SetOptions(c, url, proxy, timeouts, &transfer, message);
  HeaderList headers(nullptr, curl_slist_free_all);
  bool conditional = false;
  if (conditions != nullptr && !SetConditionHeaders(c, *conditions, &headers, &conditional, &rc)) {
    *error = "Cannot start the HTTP client.";
    return false;
  }
  if (rc != CURLE_OK) {
    *error = curl_easy_strerror(rc);
    return false;
  }
  if (!Perform(c, timeouts, stop, &rc, error)) return false;
  if (unreachable != nullptr && transfer.status == 0 && transfer.body_bytes == 0 && !transfer.write_failed) {
    *unreachable = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                   rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_RECV_ERROR ||
                   rc == CURLE_GOT_NOTHING || rc == CURLE_SEND_ERROR;
  }
  if (!TransferSucceeded(transfer, rc, message, proxy, path, error, file_failed, too_large)) return false;
  return AnswerSucceeded(c, transfer, conditional, conditions, error);
}

void Log(const LogFn& log, const std::string& line) {
  if (log) log(line);
}

}  // namespace

void PrepareDownloads() {
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void DownloadStop::Stop(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!stopped_) reason_ = reason;
  stopped_ = true;
  if (wake_) wake_();
}

std::string DownloadStop::Reason() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reason_;
}

bool DownloadStop::ClaimReasonLine(std::string* reason) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!stopped_.load() || reason_claimed_) return false;
  reason_claimed_ = true;
  if (reason != nullptr) *reason = reason_;
  return true;
}

void DownloadStop::SetWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mu_);
  wake_ = std::move(wake);
}

namespace {

// The log's lines around one download and its failure, whatever `transfer` does: it answers
// whether the catalogue was had, or says why not (and whether the file was the trouble).
bool Framed(const std::filesystem::path& Path, const LogFn& WriteLog, DownloadFailure* failure,
            const std::function<bool(std::string* error, bool* file_failed)>& transfer) {
  Log(WriteLog, "Start download xml " + platform::PathText(Path) + "...");
  bool result = false;
  bool file_failed = false;
  std::string error;
  try {
    result = transfer(&error, &file_failed);
  } catch (const std::exception& e) {
    result = false;
    error = e.what();
  }
  if (!result) Log(WriteLog, error);
  if (!result && failure != nullptr) *failure = DownloadFailure{error, file_failed};
  Log(WriteLog, "Download xml finished");
  return result;
}

// One of the desktop's answers as the log names it.
std::string RouteText(const platform::SystemProxy& route) {
  if (route.route == platform::SystemProxy::Route::kDirect) return "direct";
  return "proxy " + platform::ProxyForLog("http://" + route.host + ":" + std::to_string(route.port));
}

// The request through the route the system gives for `Url`, into `file` (open at `path`). The
// desktop's answers are tried in their order while the one before finds no one to take the request
// (a PAC file's "PROXY a; PROXY b; DIRECT"), each with the download's bounds and all within its
// total time; the log says which failed and which served.
bool GetThroughSystemProxy(const std::string& Url, const std::filesystem::path& path, platform::ExclusiveFile& file,
                           const LogFn& WriteLog, const DownloadTimeouts& timeouts, DownloadStop* stop,
                           std::string* error, bool* file_failed, Conditions* conditions = nullptr) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeouts.total_ms);
  const platform::SystemProxy proxy =
      platform::QuerySystemProxy(Url, timeouts.proxy_ms, [stop] { return stop != nullptr && stop->Stopped(); });
  if (!proxy.note.empty()) Log(WriteLog, proxy.note);
  std::vector<platform::SystemProxy> routes = {{proxy.route, proxy.host, proxy.port}};
  for (const auto& next : proxy.next) routes.push_back({next.route, next.host, next.port});
  const std::string count = std::to_string(routes.size());
  for (size_t i = 0;; ++i) {
    DownloadTimeouts bounds = timeouts;
    if (i > 0) {
      bounds.total_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (bounds.total_ms <= 0) {
        *error = TimedOut(timeouts.total_ms);
        return false;
      }
      bounds.connect_ms = std::min(bounds.connect_ms, bounds.total_ms);
    }
    bool too_large = false;
    bool unreachable = false;
    const bool got =
        Get(Url, routes[i], path, file, bounds, stop, error, file_failed, &too_large, conditions, &unreachable);
    const std::string which =
        "The desktop's answer " + std::to_string(i + 1) + " of " + count + ", " + RouteText(routes[i]);
    if (got) {
      if (i > 0) Log(WriteLog, which + ", served the request.");
      return true;
    }
    if (!unreachable || i + 1 == routes.size() || (stop != nullptr && stop->Stopped())) return false;
    Log(WriteLog, which + ", failed: " + *error);
  }
}

}  // namespace

bool DownloadUpdateList(const std::filesystem::path& Path, const std::string& Url, const LogFn& WriteLog,
                        const DownloadTimeouts& timeouts, DownloadStop* stop, DownloadFailure* failure) {
  platform::FileRefusal refusal = platform::FileRefusal::kNone;
  const bool result = Framed(Path, WriteLog, failure, [&](std::string* error, bool* file_failed) {
    platform::ExclusiveFile file;
    // The file is emptied before anything goes over the network, so a failed request leaves no
    // earlier catalogue behind.
    const bool created = file.Create(Path, error, &refusal);
    *file_failed = !created;
    bool result = false;
    if (created) result = GetThroughSystemProxy(Url, Path, file, WriteLog, timeouts, stop, error, file_failed);
    file.Close();
    if (created && !result) {
      // Whatever ended the download (a full disk, a cut connection, a stop, the size cap), what
      // arrived is no catalogue: it must not be taken for one, nor hold the space the log needs.
      std::string ignored;
      platform::ExclusiveFile empty;
      empty.Create(Path, &ignored);
    }
    return result;
  });
  if (!result && failure != nullptr) failure->refusal = refusal;
  return result;
}

namespace {

// Entity tags compared as If-None-Match compares them: without their weakness mark.
bool WeaklyEqual(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

// Whether a "not modified" speaks of the file the validators sent name: it came from the address
// they belong to (no redirect led elsewhere) and names no other entity tag than the one sent.
bool NotModifiedHolds(const Conditions& c) {
  if (c.redirected) return false;
  return !c.etag_seen || c.send.etag.empty() || (!c.seen.etag.empty() && WeaklyEqual(c.seen.etag, c.send.etag));
}

}  // namespace

bool DownloadUpdateListIfChanged(const std::filesystem::path& Path, const std::string& Url, const Validators& previous,
                                 ConditionalAnswer* answer, const LogFn& WriteLog, const DownloadTimeouts& timeouts,
                                 DownloadStop* stop, DownloadFailure* failure) {
  Conditions conditions;
  platform::FileRefusal refusal = platform::FileRefusal::kNone;
  const bool result = Framed(Path, WriteLog, failure, [&](std::string* error, bool* file_failed) {
    // Validators name the version of a file that is there, as the address they came from gave it:
    // without the file, or for another address, the whole catalogue is asked.
    std::error_code ec;
    const Validators kept = CleanValidators(previous);
    if (!kept.empty() && kept.url == Url &&
        std::filesystem::is_regular_file(std::filesystem::symlink_status(Path, ec))) {
      conditions.send = kept;
    }
    // The catalogue there stays whole until a new one is: the body goes into a sibling first, made
    // anew whatever an earlier run left at its name.
    std::filesystem::path part = Path;
    part += ".part";
    platform::ExclusiveFile file;
    const bool created = file.CreateAnew(part, error, &refusal);
    *file_failed = !created;
    bool got = false;
    if (created) {
      got = GetThroughSystemProxy(Url, part, file, WriteLog, timeouts, stop, error, file_failed, &conditions);
      if (got && conditions.not_modified && !NotModifiedHolds(conditions)) {
        // It says nothing of the file here: the whole catalogue is asked once more.
        conditions = Conditions{};
        got = GetThroughSystemProxy(Url, part, file, WriteLog, timeouts, stop, error, file_failed, &conditions);
      }
      if (got && !conditions.not_modified) {
        // Renamed while still open and locked, so that no second copy can write into it meanwhile.
        std::filesystem::rename(part, Path, ec);
        if (ec) {
          got = false;
          *file_failed = true;
          *error = "Cannot replace file \"" + platform::PathText(Path) + "\". " + platform::SystemErrorText(ec.value());
        }
      }
      if (!got || conditions.not_modified) std::filesystem::remove(part, ec);
    }
    file.Close();
    return got;
  });
  if (!result && failure != nullptr) failure->refusal = refusal;
  if (result && answer != nullptr) {
    answer->not_modified = conditions.not_modified;
    if (conditions.not_modified) {
      // The answer's own validators replace those sent; those it does not give stay.
      const Conditions& c = conditions;
      answer->validators = {c.etag_seen ? c.seen.etag : c.send.etag,
                            c.last_modified_seen ? c.seen.last_modified : c.send.last_modified, Url};
    } else if (!conditions.redirected) {
      answer->validators = {conditions.seen.etag, conditions.seen.last_modified, Url};
    } else {
      answer->validators = {};  // another address's: never sent to this one
    }
    answer->validators = CleanValidators(answer->validators);
  }
  return result;
}

}  // namespace updatelist
