// The proxy lookup: the system's proxy text cut down to one HTTP proxy host and port.
#ifndef ULVENOR_CATALOGUE_PROXY_H_
#define ULVENOR_CATALOGUE_PROXY_H_

#include <functional>
#include <string>

#include "platform/platform.h"

namespace updatelist {

// Reads the system proxy for the catalogue's URL (platform::QuerySystemProxy) and parses it as
// ParseProxySettings does.
void GetProxySettings(bool& Found, std::string& Host, int& Port);
// The same for `url`, bounded by `limit_ms` and `stopped` as QuerySystemProxy is; what the lookup
// set aside goes to *note (empty when nothing).
void GetProxySettings(const std::string& url, int limit_ms, const std::function<bool()>& stopped, bool& Found,
                      std::string& Host, int& Port, std::string* note);

// Found is always written. Host is written only when a proxy is configured; Port only when the text
// holds a port (after a colon), 0 when that is no number. The text is either "host:port" for all
// protocols or "proto=host:port;..." entries, of which the "http=" one is taken. A bracketed IPv6
// host ("[::1]:3128") keeps its brackets and is split at the colon after them.
void ParseProxySettings(const platform::SystemProxy& q, bool& Found, std::string& Host, int& Port);

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_PROXY_H_
