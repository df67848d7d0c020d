/*
 * Serves HTTP on a loopback port chosen by the kernel, one connection at a time, on its own
 * thread. Serve waits on the listening socket and a wake-up pipe. Answer reads a request head,
 * counts it, and sends the script's head, then one trickle byte per Pause, then the tail. Release
 * and the destructor set a flag under mu_ and write a byte to the pipe, so a waiting poll returns
 * at once and the flag is seen.
 */
#include "tests/support/trickle_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

TricklePeer::TricklePeer(TrickleScript script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in addr lets the kernel choose the port, and getsockname reads the chosen port back.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot start the trickling peer");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

TricklePeer::~TricklePeer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  const char wake = 0;
  (void)!::write(wake_[1], &wake, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TricklePeer::WaitForRequests(int count) {
  std::unique_lock<std::mutex> lock(mu_);
  // Every request whose head arrived counts, on any connection, so count is a running total rather
  // than a number of new requests.
  cv_.wait(lock, [&] { return requests_ >= count; });
}

int TricklePeer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void TricklePeer::Release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  const char wake = 0;
  (void)!::write(wake_[1], &wake, 1);
}

bool TricklePeer::Pause() {
  pollfd fd = {wake_[0], POLLIN, 0};
  ::poll(&fd, 1, static_cast<int>(script_.interval.count()));
  char drain[16];
  while (::read(wake_[0], drain, sizeof drain) > 0) {
  }
  std::lock_guard<std::mutex> lock(mu_);
  return !stopping_;
}

void TricklePeer::Serve() {
  for (;;) {
    {
      // Checked before waiting too: an answer may have drained the wake-up.
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
    }
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    ::poll(fds, 2, -1);
    // A wake-up with no connection pending is drained, and stopping_ is then checked at the top of
    // the loop. The Release flag stays set for later connections.
    if ((fds[0].revents & POLLIN) == 0) {
      char drain[16];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      continue;
    }
    const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    Answer(conn);
    ::close(conn);
  }
}

bool TricklePeer::Send(int conn, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a closed client into an error return instead of SIGPIPE.
    const ssize_t n = ::send(conn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;  // the client went away
    sent += static_cast<size_t>(n);
  }
  return true;
}

void TricklePeer::Answer(int conn) {
  std::string head;
  char buf[4096];
  // Reads until the blank line that ends the head; any request body is not read.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(conn, buf, sizeof buf);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++requests_;
  }
  cv_.notify_all();
  if (!Send(conn, script_.head)) return;
  // With trickle "ab", trickle_bytes 5 and 100 ms, it sends a, b, a, b, a, each after a pause,
  // about half a second in all. With 0 it runs until Release or destruction.
  for (size_t i = 0; script_.trickle_bytes == 0 || i < script_.trickle_bytes; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (released_) break;
    }
    if (!Pause()) return;
    if (!Send(conn, std::string(1, script_.trickle[i % script_.trickle.size()]))) return;
  }
  // Half-closing after the tail lets the client see the end of the body; Serve then closes the
  // socket.
  if (Send(conn, script_.tail)) ::shutdown(conn, SHUT_WR);
}

}  // namespace test_support
