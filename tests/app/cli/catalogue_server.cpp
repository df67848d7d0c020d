/*
 * CatalogueServer serves one body over HTTP on a loopback port from a background thread, recording
 * each request's path and User-Agent under mu_ for Requests() on the test thread. RefusingPort
 * holds a bound but never listening socket, so connections to its port are refused.
 */
#include "tests/app/cli/catalogue_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace cli_test {

CatalogueServer::CatalogueServer(std::string body) {
  // Runs for every request, routed or not, and answers Unhandled so routing continues; the lock
  // guards requests_ against Requests().
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back({req.path, req.get_header_value("User-Agent")});
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.Get(kCataloguePath, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/xml");
  });
  // Bound before the thread starts: connections made before it accepts wait in the backlog.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the test HTTP server");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

CatalogueServer::~CatalogueServer() {
  // stop() comes first so that listen_after_bind returns and the join can end.
  server_.stop();
  thread_.join();
}

std::vector<CatalogueServer::Request> CatalogueServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Port 0 lets the kernel choose a free port, which getsockname then reads back.
RefusingPort::RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

}  // namespace cli_test
