#include "catalogue/proxy.h"

#include <charconv>
#include <string_view>

#include "catalogue/download.h"

namespace updatelist {

namespace {

// The port text as a decimal number; 0 when it is not one.
int PortNumber(std::string_view text) {
  int port = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, port, 10);
  return (text.empty() || ec != std::errc() || ptr != end) ? 0 : port;
}

}  // namespace

void ParseProxySettings(const platform::SystemProxy& q, bool& Found, std::string& Host, int& Port) {
  Found = q.found;
  if (!Found) return;
  Host = q.text;
  if (Host.empty()) return;

  // "proto=host:port;..." lists: take the http entry. Without one the text is not cut at ';'.
  const size_t entry = Host.find("http=");
  if (entry != std::string::npos) {
    Host.erase(0, entry + 5);
    const size_t semicolon = Host.find(';');
    if (semicolon != std::string::npos) Host.resize(semicolon);
  }

  // An IPv6 literal keeps its brackets; its port follows the closing one.
  size_t colon = Host.find(':');
  if (!Host.empty() && Host.front() == '[') {
    const size_t bracket = Host.find(']');
    if (bracket != std::string::npos) colon = Host.find(':', bracket);
  }
  if (colon != std::string::npos) {
    Port = PortNumber(std::string_view(Host).substr(colon + 1));
    Host.resize(colon);
  }
}

void GetProxySettings(const std::string& url, int limit_ms, const std::function<bool()>& stopped, bool& Found,
                      std::string& Host, int& Port, std::string* note) {
  const platform::SystemProxy q = platform::QuerySystemProxy(url, limit_ms, stopped);
  if (note != nullptr) *note = q.note;
  ParseProxySettings(q, Found, Host, Port);
}

void GetProxySettings(bool& Found, std::string& Host, int& Port) {
  GetProxySettings(UpdateListUrl(), DownloadTimeouts{}.proxy_ms, {}, Found, Host, Port, nullptr);
}

}  // namespace updatelist
