// Linux: the system proxy is the http_proxy (else HTTP_PROXY) environment variable. Its URL form is
// cut down to the "host:port" text that the shared proxy parser takes.
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "platform/platform.h"

namespace platform {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "http://user:pw@host:3128/" -> "host:3128"; "host:3128" and "[::1]:3128" stay as they are. The
// user name and password are dropped (no credentials are sent, and none may reach the log). A
// scheme other than http is kept, so that the request fails visibly rather than talking HTTP to a
// proxy of another kind.
std::string Normalise(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);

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

}  // namespace

SystemProxy QuerySystemProxy() {
  const char* value = std::getenv("http_proxy");
  if (value == nullptr || value[0] == '\0') value = std::getenv("HTTP_PROXY");
  if (value == nullptr || value[0] == '\0') return {};
  return {true, Normalise(value)};
}

}  // namespace platform
