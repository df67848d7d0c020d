// A real HTTP server on 127.0.0.1 (cpp-httplib) on a free port, serving the answers the download
// must cope with, and recording the requests it saw.
#ifndef ULVENOR_TESTS_CATALOGUE_HTTP_PEER_H_
#define ULVENOR_TESTS_CATALOGUE_HTTP_PEER_H_

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace catalogue_test {

// Bodies the peer serves.
inline constexpr char kCatalogueBody[] =
    "<?xml version=\"1.0\"?>\n<updatelist isotime=\"2024-01-02T03:04:05\">\n"
    "  <product id=\"7\"><region>R</region><version>1</version><url>http://u/</url><infourl>http://i/</infourl>"
    "</product>\n</updatelist>\n";
inline constexpr char kFinalBody[] = "final body after the redirects";
inline constexpr char kHopBody[] = "body of a redirect hop";
inline constexpr char kErrorBody[] = "<html>error page</html>";
inline constexpr size_t kCutLength = 1000;  // announced
inline constexpr size_t kCutSent = 400;     // sent before the connection is dropped

class HttpPeer {
 public:
  struct Request {
    std::string method;
    std::string target;  // as on the request line (absolute form when it came through a proxy)
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;

    // Value of the first header of that name (case-insensitive); empty when absent.
    std::string Header(const std::string& name) const;
    int HeaderCount(const std::string& name) const;
  };

  // Routes:
  //   /ok             200, kCatalogueBody
  //   /status/N       status N with kErrorBody (no Location, also for 3xx)
  //   /hop/N          N redirects (302, each with kHopBody) down to /hop/0, which answers 200 kFinalBody
  //   /hop-to-404     302 to /status/404
  //   /to-https       302 to https://127.0.0.1:<port>/ok
  //   /cut            200 announcing kCutLength bytes; sends kCutSent of 'x' and drops the connection
  //   /big/N          200 with N bytes, streamed in 64 KiB pieces
  HttpPeer();
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<Request> Requests() const;

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
};

}  // namespace catalogue_test

#endif  // ULVENOR_TESTS_CATALOGUE_HTTP_PEER_H_
