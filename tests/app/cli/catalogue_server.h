// A real HTTP server on 127.0.0.1 (cpp-httplib) on a free port that serves one catalogue body at the
// catalogue's path, answers 404 elsewhere, and records what it was asked.
#ifndef ULVENOR_TESTS_APP_CLI_CATALOGUE_SERVER_H_
#define ULVENOR_TESTS_APP_CLI_CATALOGUE_SERVER_H_

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli_test {

inline constexpr char kCataloguePath[] = "/mapupdater/updatelist.xml";

class CatalogueServer {
 public:
  struct Request {
    std::string path;
    std::string user_agent;
  };

  explicit CatalogueServer(std::string body);
  ~CatalogueServer();
  CatalogueServer(const CatalogueServer&) = delete;
  CatalogueServer& operator=(const CatalogueServer&) = delete;

  std::string Url(const std::string& path = kCataloguePath) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Request> Requests() const;

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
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

}  // namespace cli_test

#endif  // ULVENOR_TESTS_APP_CLI_CATALOGUE_SERVER_H_
