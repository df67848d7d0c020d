#include "raw_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace catalogue_test {

namespace {

// A socket bound to 127.0.0.1 on a port the kernel picks; sets *port.
int BindLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int FreePort() {
  int port = 0;
  ::close(BindLoopback(&port));
  return port;
}

CannedPeer::CannedPeer(std::string reply) : reply_(std::move(reply)) {
  listen_fd_ = BindLoopback(&port_);
  if (::listen(listen_fd_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("listen");
  thread_ = std::thread([this] { Serve(); });
}

CannedPeer::~CannedPeer() {
  const char stop = 0;
  (void)!::write(wake_[1], &stop, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void CannedPeer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    size_t sent = 0;
    while (sent < reply_.size()) {
      const ssize_t n = ::write(conn, reply_.data() + sent, reply_.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(conn, SHUT_WR);
    ::close(conn);
  }
}

FloodPeer::FloodPeer(std::string head, std::string piece, size_t limit)
    : head_(std::move(head)), piece_(std::move(piece)), limit_(limit) {
  listen_fd_ = BindLoopback(&port_);
  if (::listen(listen_fd_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("listen");
  thread_ = std::thread([this] { Serve(); });
}

FloodPeer::~FloodPeer() {
  const char stop = 0;
  (void)!::write(wake_[1], &stop, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FloodPeer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    bool open = ::send(conn, head_.data(), head_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head_.size());
    for (size_t body = 0; open && body < limit_;) {
      const ssize_t n = ::send(conn, piece_.data(), piece_.size(), MSG_NOSIGNAL);
      open = n > 0;
      if (open) {
        body += static_cast<size_t>(n);
        sent_ += static_cast<size_t>(n);
      }
    }
    ::close(conn);
  }
}

SilentPeer::SilentPeer() {
  listen_fd_ = BindLoopback(&port_);
  if (::listen(listen_fd_, 16) != 0) throw std::runtime_error("listen");
}

SilentPeer::~SilentPeer() { ::close(listen_fd_); }

}  // namespace catalogue_test
