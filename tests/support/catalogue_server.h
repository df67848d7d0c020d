// A real HTTP server on 127.0.0.1 (cpp-httplib) on a free port that serves the bodies a test gives it,
// answers 404 elsewhere, and records what it was asked.
#ifndef ULVENOR_TESTS_SUPPORT_CATALOGUE_SERVER_H_
#define ULVENOR_TESTS_SUPPORT_CATALOGUE_SERVER_H_

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

inline constexpr char kCataloguePath[] = "/mapupdater/updatelist.xml";

class CatalogueServer {
 public:
  struct Request {
    std::string path;
    std::string user_agent;
  };

  CatalogueServer();  // serves nothing until Serve()
  // Serves `body` at the catalogue's path.
  explicit CatalogueServer(std::string body);
  ~CatalogueServer();
  CatalogueServer(const CatalogueServer&) = delete;
  CatalogueServer& operator=(const CatalogueServer&) = delete;

  std::string Url(const std::string& path = kCataloguePath) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Request> Requests() const;
  // Answers `path` with `body` from now on.
  void Serve(const std::string& path, std::string body);
  // Runs `hook` on the server's thread when a request arrives, before it is answered.
  void OnRequest(std::function<void()> hook);

 private:
  void Start();

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  std::map<std::string, std::string> bodies_;
  std::function<void()> on_request_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, so no other program can
// take it meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + kCataloguePath; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_CATALOGUE_SERVER_H_
