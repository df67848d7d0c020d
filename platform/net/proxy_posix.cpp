// Linux: the system proxy. When the environment names a proxy, libcurl reads it and no_proxy itself,
// as the curl program does. Without one the desktop's own settings answer through libproxy (GNOME,
// KDE, PAC), whose answer is parsed here once into the route the HTTP client takes.
#include <curl/curl.h>
#include <proxy.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/ascii.h"
#include "platform/net/proxy.h"
#include "platform/process/bounded_call.h"

namespace platform {

namespace {

// Bounds on what libproxy hands back (a PAC script's answer is outside input).
constexpr size_t kMaxAnswers = 32;
constexpr size_t kMaxAnswerLength = 2048;
// A proxy named in a log line is cut to this many bytes.
constexpr size_t kMaxNoteText = 200;
constexpr char kNoUrl[] = "(a proxy address that is no URL)";

// The parts of a proxy address that libcurl's URL parser reads: scheme in small letters, host (an
// IPv6 address in brackets), port (the scheme's own when none is given, 0 when it has none).
struct ProxyParts {
  std::string scheme;
  std::string host;
  long port = 0;
};

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

bool ParseProxy(std::string_view address, ProxyParts* parts) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (url == nullptr) return false;
  std::string text(address.substr(0, kMaxAnswerLength));
  // Without a scheme the address is an HTTP proxy's, as libcurl takes it.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  parts->scheme = ulvenor::AsciiLower(UrlPart(url.get(), CURLUPART_SCHEME));
  parts->host = UrlPart(url.get(), CURLUPART_HOST);
  const std::string port = UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parts->port = port.empty() ? 0 : std::strtol(port.c_str(), nullptr, 10);
  return !parts->scheme.empty() && !parts->host.empty();
}

std::string NotHttpNote(std::string_view proxy) {
  return "Proxy " + ProxyForLog(proxy) + " is not an HTTP proxy: the request goes out without it.";
}

constexpr char kUnreadable[] = "The desktop's proxy settings could not be read: the request goes out without a proxy.";
constexpr char kHttpProxyIgnored[] = "HTTP_PROXY is ignored, as curl ignores it: the request goes out without a proxy.";

// Whether libproxy's answer is its own reading of HTTP_PROXY, which it takes where no desktop
// setting answers: that variable's proxy alone. (Desktop settings that name the very same proxy
// and nothing else read the same; they are taken as the variable.)
bool IsHttpProxyVariablesAnswer(const std::vector<std::string>& answers) {
  const char* value = std::getenv("HTTP_PROXY");
  if (value == nullptr || value[0] == '\0' || answers.size() != 1) return false;
  ProxyParts variable;
  ProxyParts answer;
  return ParseProxy(value, &variable) && ParseProxy(answers[0], &answer) && variable.scheme == answer.scheme &&
         ulvenor::EqualsIgnoringAsciiCase(variable.host, answer.host) && variable.port == answer.port;
}

// ---- The desktop's settings through libproxy ------------------------------------------------------

// One lookup handed to the worker: its URL, then its answers.
struct Job {
  std::string url;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool failed = false;
  std::vector<std::string> answers;
};

// libproxy's factory is made on first use and kept for the program's life, on a thread that lives
// as long: freeing it unloads the PAC plugin and its JavaScript engine, whose clean-up at the end
// of a thread would then jump into unloaded code. The worker and its queue are never freed, so
// that the program's end does not wait for it nor pull its state away.
// Whether a worker was ever asked for: until then no library of the desktop's proxy is loaded.
std::atomic<bool> g_desktop_worker_started{false};

class DesktopWorker {
 public:
  static DesktopWorker* Get() {
    static DesktopWorker* worker = Start();
    return worker;
  }

  void Submit(const std::shared_ptr<Job>& job) {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(job);
    busy_ = true;
    cv_.notify_one();
  }

  // Making the factory or answering a lookup (a PAC file that a server never sends, one given up on).
  bool Busy() const { return busy_.load(); }

 private:
  static DesktopWorker* Start() {
    g_desktop_worker_started = true;
    auto* worker = new DesktopWorker;
    try {
      std::thread([worker] { worker->Serve(); }).detach();
    } catch (const std::system_error&) {
      return nullptr;  // leaked on purpose, as a running worker would be
    }
    return worker;
  }

  [[noreturn]] void Serve() {
    pxProxyFactory* factory = px_proxy_factory_new();
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (jobs_.empty()) busy_ = false;
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        busy_ = true;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      std::vector<std::string> answers;
      char** proxies = factory != nullptr ? px_proxy_factory_get_proxies(factory, job->url.c_str()) : nullptr;
      for (size_t i = 0; proxies != nullptr && proxies[i] != nullptr && i < kMaxAnswers; ++i) {
        answers.emplace_back(proxies[i], ::strnlen(proxies[i], kMaxAnswerLength));
      }
      if (proxies != nullptr) px_proxy_factory_free_proxies(proxies);
      std::lock_guard<std::mutex> lock(job->mu);
      job->failed = proxies == nullptr;
      job->answers = std::move(answers);
      job->done = true;
      job->cv.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::atomic<bool> busy_{true};  // from the start until the factory is made
};

SystemProxy FromDesktop(const std::string& url, int limit_ms, const std::function<bool()>& stopped) {
  if (stopped && stopped()) return {};  // stopped already: libproxy is not even loaded
  DesktopWorker* worker = DesktopWorker::Get();
  if (worker == nullptr) return {SystemProxy::Route::kDirect, {}, 0, kUnreadable};
  auto job = std::make_shared<Job>();
  job->url = url;
  // The bounded call waits for the worker's answer; a worker held by a PAC file on a server that
  // does not answer is left to it.
  const bool answered = RunWithDeadline(
      [worker, job] {
        worker->Submit(job);
        std::unique_lock<std::mutex> lock(job->mu);
        job->cv.wait(lock, [&job] { return job->done; });
      },
      std::chrono::milliseconds(limit_ms), stopped);
  if (stopped && stopped()) return {};
  if (!answered) {
    return {SystemProxy::Route::kDirect,
            {},
            0,
            "The desktop's proxy settings gave no answer within " + std::to_string(limit_ms) +
                " ms: the request goes out without a proxy."};
  }
  std::lock_guard<std::mutex> lock(job->mu);
  if (job->failed) return {SystemProxy::Route::kDirect, {}, 0, kUnreadable};
  if (IsHttpProxyVariablesAnswer(job->answers)) return {SystemProxy::Route::kDirect, {}, 0, kHttpProxyIgnored};
  // The answers that can carry the request, in order: the first is the route, the rest its next.
  std::vector<SystemProxy::Next> usable;
  std::string note;
  for (const std::string& answer : job->answers) {
    if (ulvenor::EqualsIgnoringAsciiCase(std::string_view(answer).substr(0, 9), "direct://")) {
      usable.push_back({SystemProxy::Route::kDirect, {}, 0});
      continue;
    }
    ProxyParts parts;
    const bool parsed = ParseProxy(answer, &parts);
    if (parsed && parts.scheme == "http" && parts.port >= 1 && parts.port <= 65535) {
      usable.push_back({SystemProxy::Route::kProxy, parts.host, static_cast<int>(parts.port)});
    } else if (note.empty()) {
      note = NotHttpNote(answer);
    }
  }
  if (usable.empty()) return {SystemProxy::Route::kDirect, {}, 0, note};
  SystemProxy route{usable[0].route, usable[0].host, usable[0].port, note};
  route.next.assign(usable.begin() + 1, usable.end());
  return route;
}

}  // namespace

std::string ProxyForLog(std::string_view address) {
  ProxyParts parts;
  if (!ParseProxy(address, &parts)) return kNoUrl;
  std::string text = parts.scheme + "://" + parts.host;
  if (parts.port != 0) {
    text += ':';
    text += std::to_string(parts.port);
  }
  if (text.size() > kMaxNoteText) text.resize(kMaxNoteText);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

bool EnvironmentNamesProxy() {
  // The variables libcurl reads for an http:// URL, and only those.
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

bool DesktopProxyLookupRunning() {
  if (!g_desktop_worker_started) return false;
  const DesktopWorker* worker = DesktopWorker::Get();
  return worker != nullptr && worker->Busy();
}

SystemProxy QuerySystemProxy(const std::string& url, int limit_ms, const std::function<bool()>& stopped) {
  if (EnvironmentNamesProxy()) return {SystemProxy::Route::kEnvironment, {}, 0, {}};
  return FromDesktop(url, limit_ms, stopped);
}

}  // namespace platform
