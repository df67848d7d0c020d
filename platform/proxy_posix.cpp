// Linux: the system proxy. The environment comes first (http_proxy, else HTTP_PROXY, with its
// no_proxy list); without it the desktop's own settings answer through libproxy (GNOME, KDE, PAC).
// The answer is cut down to the "host:port" text that the shared proxy parser takes.
#include <arpa/inet.h>
#include <proxy.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/ascii.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Bounds on what libproxy hands back (a PAC script's answer is outside input).
constexpr size_t kMaxAnswers = 32;
constexpr size_t kMaxAnswerLength = 2048;
// A proxy named in a log line is cut to this many bytes.
constexpr size_t kMaxNoteText = 200;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && ulvenor::EqualsIgnoringAsciiCase(text.substr(text.size() - end.size()), end);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The scheme of "scheme://..." in small letters; empty when the text has none.
std::string SchemeOf(std::string_view text) {
  const size_t separator = text.find("://");
  if (separator == std::string_view::npos) return {};
  return ulvenor::AsciiLower(text.substr(0, separator));
}

// "http://user:pw@host:3128/" -> "host:3128"; "host:3128" and "[::1]:3128" stay as they are. The
// user name and password are dropped (no credentials are sent, and none may reach the log). A
// scheme other than http is kept.
std::string Normalise(std::string_view text) {
  text = Trim(text);
  std::string scheme;
  const size_t separator = text.find("://");
  if (separator != std::string_view::npos) {
    if (!ulvenor::EqualsIgnoringAsciiCase(text.substr(0, separator), "http"))
      scheme = std::string(text.substr(0, separator + 3));
    text.remove_prefix(separator + 3);
  }
  const size_t end = text.find_first_of("/?#");
  if (end != std::string_view::npos) text = text.substr(0, end);
  const size_t at = text.rfind('@');
  if (at != std::string_view::npos) text.remove_prefix(at + 1);
  return scheme + std::string(text);
}

// A proxy as a log line may name it: without credentials, control bytes as '?', bounded.
std::string ForLog(std::string_view proxy) {
  std::string text = Normalise(proxy.substr(0, kMaxAnswerLength));
  if (text.size() > kMaxNoteText) text.resize(kMaxNoteText);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

std::string NotHttpNote(std::string_view proxy) {
  return "Proxy " + ForLog(proxy) + " is not an HTTP proxy: the request goes out without it.";
}

// The first non-empty of two environment variables.
const char* Variable(const char* name, const char* other) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') value = std::getenv(other);
  return (value == nullptr || value[0] == '\0') ? nullptr : value;
}

// ---- The environment's bypass list --------------------------------------------------------------

struct HostPort {
  std::string host;  // an IPv6 literal without its brackets
  std::string port;  // empty when not given
};

// "host", "host:port", "[v6]", "[v6]:port"; a bare IPv6 literal ("::1") is all host.
HostPort SplitHostPort(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const size_t bracket = text.find(']');
    if (bracket == std::string_view::npos) return {std::string(text), {}};
    const std::string_view rest = text.substr(bracket + 1);
    return {std::string(text.substr(1, bracket - 1)),
            rest.starts_with(":") ? std::string(rest.substr(1)) : std::string()};
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return {std::string(text), {}};
  }
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// The host and port a URL names; the port is 80 when it names none.
HostPort UrlHostPort(std::string_view url) {
  const size_t separator = url.find("://");
  if (separator != std::string_view::npos) url.remove_prefix(separator + 3);
  const size_t end = url.find_first_of("/?#");
  if (end != std::string_view::npos) url = url.substr(0, end);
  const size_t at = url.rfind('@');
  if (at != std::string_view::npos) url.remove_prefix(at + 1);
  HostPort hp = SplitHostPort(url);
  if (hp.port.empty()) hp.port = "80";
  return hp;
}

// An IP address, IPv4 or IPv6, as its bytes; false when `text` is none.
bool AddressBytes(const std::string& text, std::vector<unsigned char>* bytes) {
  unsigned char buf[16];
  if (::inet_pton(AF_INET, text.c_str(), buf) == 1) {
    bytes->assign(buf, buf + 4);
    return true;
  }
  if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) {
    bytes->assign(buf, buf + 16);
    return true;
  }
  return false;
}

// "10.0.0.0/8" or "fd00::/8" against an address.
bool InNetwork(std::string_view network, const std::string& host) {
  const size_t slash = network.find('/');
  std::vector<unsigned char> net, addr;
  if (!AddressBytes(std::string(network.substr(0, slash)), &net) || !AddressBytes(host, &addr)) return false;
  if (net.size() != addr.size()) return false;
  size_t bits = 0;
  const std::string_view length = network.substr(slash + 1);
  if (length.empty() || length.size() > 3) return false;
  for (const char c : length) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + static_cast<size_t>(c - '0');
  }
  if (bits > net.size() * 8) return false;
  for (size_t i = 0; i < bits; ++i) {
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (i % 8));
    if ((net[i / 8] & mask) != (addr[i / 8] & mask)) return false;
  }
  return true;
}

// One entry of a no_proxy list: "*", a host or domain ("example.org", ".example.org",
// "*.example.org", each also with ":port"), an address, or a network ("127.0.0.0/8").
bool EntryMatches(std::string_view entry, const HostPort& target) {
  if (entry == "*") return true;
  if (entry.find('/') != std::string_view::npos) return InNetwork(entry, target.host);
  HostPort e = SplitHostPort(entry);
  if (!e.port.empty() && e.port != target.port) return false;
  std::string_view name = e.host;
  if (name.starts_with("*.")) name.remove_prefix(1);
  // An address matches only the same address, never by a domain's suffix rule.
  std::vector<unsigned char> a, b;
  if (AddressBytes(target.host, &b)) return AddressBytes(std::string(name), &a) && a == b;
  if (name.starts_with(".")) name.remove_prefix(1);
  const std::string& host = target.host;
  if (name.empty() || !EndsWithNoCase(host, name)) return false;
  return host.size() == name.size() || host[host.size() - name.size() - 1] == '.';
}

// Entries are separated by commas (blanks around them allowed).
bool Bypassed(std::string_view list, std::string_view url) {
  const HostPort target = UrlHostPort(url);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = Trim(list.substr(0, comma));
    if (!entry.empty() && EntryMatches(entry, target)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// ---- The desktop's settings through libproxy ------------------------------------------------------

struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool failed = false;
  std::vector<std::string> answers;
};

// libproxy's answers for `url`, in its order of preference. Runs on a thread of its own, which is
// left to finish alone when it takes too long (a PAC file on a server that does not answer).
void RunLookup(const std::shared_ptr<Lookup>& lookup, const std::string& url) {
  std::vector<std::string> answers;
  pxProxyFactory* factory = px_proxy_factory_new();
  char** proxies = factory != nullptr ? px_proxy_factory_get_proxies(factory, url.c_str()) : nullptr;
  for (size_t i = 0; proxies != nullptr && proxies[i] != nullptr && i < kMaxAnswers; ++i) {
    answers.emplace_back(proxies[i], ::strnlen(proxies[i], kMaxAnswerLength));
  }
  if (proxies != nullptr) px_proxy_factory_free_proxies(proxies);
  if (factory != nullptr) px_proxy_factory_free(factory);
  std::lock_guard<std::mutex> lock(lookup->mu);
  lookup->failed = proxies == nullptr;
  lookup->answers = std::move(answers);
  lookup->done = true;
  lookup->cv.notify_all();
}

SystemProxy FromDesktop(const std::string& url, int limit_ms, const std::function<bool()>& stopped) {
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread(RunLookup, lookup, url).detach();
  } catch (const std::system_error&) {
    return {false, {}, "The desktop's proxy settings could not be read: the request goes out without a proxy."};
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  std::unique_lock<std::mutex> lock(lookup->mu);
  while (!lookup->done) {
    if (stopped && stopped()) return {};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return {false,
              {},
              "The desktop's proxy settings gave no answer within " + std::to_string(limit_ms) +
                  " ms: the request goes out without a proxy."};
    }
    // Slices of a tenth of a second, so that a stop is seen soon.
    lookup->cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
  }
  if (lookup->failed) {
    return {false, {}, "The desktop's proxy settings could not be read: the request goes out without a proxy."};
  }
  std::string note;
  for (const std::string& answer : lookup->answers) {
    const std::string scheme = SchemeOf(answer);
    if (scheme == "direct") break;
    if (scheme == "http") return {true, Normalise(answer), note};
    if (note.empty()) note = NotHttpNote(answer);
  }
  return {false, {}, note};
}

}  // namespace

SystemProxy QuerySystemProxy(const std::string& url, int limit_ms, const std::function<bool()>& stopped) {
  if (const char* value = Variable("http_proxy", "HTTP_PROXY")) {
    const std::string scheme = SchemeOf(Trim(value));
    if (!scheme.empty() && scheme != "http") return {false, {}, NotHttpNote(value)};
    const char* bypass = Variable("no_proxy", "NO_PROXY");
    if (bypass != nullptr && Bypassed(bypass, url)) return {};
    return {true, Normalise(value)};
  }
  return FromDesktop(url, limit_ms, stopped);
}

}  // namespace platform
