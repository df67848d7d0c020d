/*
 * Runs an HTTP server on its own thread for tests. One catch-all GET handler records each
 * request's path and User-Agent, runs the optional hook, then answers from the path-to-body map or
 * with 404; mu_ guards that shared state. Start() binds the port before the listening thread
 * starts, so Url() works right after construction. RefusingPort binds a loopback port without
 * listening, which gives a URL that refuses connections.
 */
#include "tests/support/catalogue_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

CatalogueServer::CatalogueServer() { Start(); }

CatalogueServer::CatalogueServer(std::string body) : CatalogueServer() { Serve(kCataloguePath, std::move(body)); }

void CatalogueServer::Serve(const std::string& path, std::string body) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    bodies_[path] = std::move(body);
  }
}

void CatalogueServer::OnRequest(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  on_request_ = std::move(hook);
}

void CatalogueServer::Start() {
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::function<void()> hook;
    std::string body;
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back({req.path, req.get_header_value("User-Agent")});
      // The hook and body are copied under the lock and used after it is released, so a slow hook
      // does not block Serve() or Requests(), and the hook can call them itself without
      // deadlocking on the non-recursive mutex.
      hook = on_request_;
      auto it = bodies_.find(req.path);
      if ((found = it != bodies_.end())) body = it->second;
    }
    if (hook) hook();
    if (!found) {
      res.status = 404;
      res.set_content("not here", "text/plain");
      return;
    }
    res.set_content(body, "application/xml");
  });
  // Bound before the thread starts: connections made before it accepts wait in the backlog.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the test HTTP server");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

CatalogueServer::~CatalogueServer() {
  // stop() makes listen_after_bind() return, so the join below cannot hang.
  server_.stop();
  thread_.join();
}

std::vector<CatalogueServer::Request> CatalogueServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

RefusingPort::RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port lets the kernel choose a free one, and getsockname reads back which port it
  // chose.
  socklen_t length = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind a local port");
  }
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace test_support
