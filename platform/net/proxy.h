// The proxy a request for a URL goes through: the environment's, else the desktop's settings.
// Linux: proxy_posix.cpp (libproxy).
#ifndef ULVENOR_PLATFORM_NET_PROXY_H_
#define ULVENOR_PLATFORM_NET_PROXY_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How the request for a URL goes out, handed to the HTTP client as it is.
struct SystemProxy {
  enum class Route {
    kDirect,       // no proxy
    kEnvironment,  // the environment names a proxy: the HTTP client reads it, and no_proxy, itself
    kProxy,        // through the HTTP proxy at host and port
  };
  Route route = Route::kDirect;
  std::string host;  // kProxy: a name or an address (an IPv6 address in brackets)
  int port = 0;      // kProxy: 1 to 65535; 80 when the settings name no port
  // What the lookup set aside and the log should say (a proxy that is no HTTP proxy, settings that
  // gave no answer in time); one line, no credentials. Empty when there is nothing to say.
  std::string note = {};
  // The desktop's further answers after this one, in their order ("PROXY a; PROXY b; DIRECT" from
  // a PAC file): each kProxy or kDirect, to be tried in turn when the one before cannot be reached.
  struct Next {
    Route route = Route::kDirect;
    std::string host;
    int port = 0;
  };
  std::vector<Next> next = {};
};

// Whether the environment names a proxy for an http:// URL as libcurl reads it: one of http_proxy,
// all_proxy, ALL_PROXY is not empty. HTTP_PROXY is none: libcurl ignores it for http:// (a CGI
// program gets the request's "Proxy" header under that name), and so does the lookup.
bool EnvironmentNamesProxy();

// The route for `url`. Linux: when the environment names a proxy, the environment's (kEnvironment:
// libcurl applies http_proxy and no_proxy as the curl program does). Else the desktop's own
// settings through libproxy (GNOME, KDE, PAC), their bypass list included: its first http://
// answer is the proxy, direct:// is none, and the http:// and direct:// answers after it go into
// `next`. A proxy of another kind (socks, https) counts as none and is noted. libproxy reads
// HTTP_PROXY itself where no desktop setting answers: that answer is left out, as libcurl leaves
// the variable out. libproxy is started only here, once, and kept for the program's life. The desktop's
// settings may take a PAC file from the network: when they give no answer within `limit_ms`, or
// `stopped` answers true meanwhile, there is no proxy and the note says why.
// True while the desktop's proxy machinery still works on a lookup (or is being set up), for
// instance one given up on because a PAC file never came. Its libraries' clean-up at the program's
// exit would run beside it (and can abort): a program that ends then ends with EndProcessNow.
bool DesktopProxyLookupRunning();

SystemProxy QuerySystemProxy(const std::string& url, int limit_ms = 5000, const std::function<bool()>& stopped = {});

// A proxy address ("scheme://user:password@host:port/...", "host:port") as a log line may show it:
// scheme, host and port as libcurl's URL parser reads them ("http://" when it names no scheme),
// never a user name or password; "(a proxy address that is no URL)" when the parser refuses it.
std::string ProxyForLog(std::string_view address);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_NET_PROXY_H_
