/*
 * Runs a small HTTP/1.1 server on the loopback interface for tests. The constructor binds and
 * listens, then an acceptor thread polls the listening socket and a wake pipe and starts one
 * thread per accepted connection. Each connection thread reads up to the blank line that ends the
 * head, parses it, records it under mu_ and wakes waiters on cv_. It then runs the request hook
 * and answers by the route set for the path, or by the fixed routes. The destructor sets
 * stopping_, shuts the open sockets, writes the wake pipe and joins every thread before it closes
 * the descriptors.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "common/ascii.h"

namespace test_support {

// One way of answering a path, and kind selects the fields Answer reads. A document or kBytes
// route uses bytes, kTrickle uses only script, and kFlood sends bytes as its head, then piece up
// to limit. Routes are held as shared_ptr<const Route>, so a connection keeps the route it took
// even when a test replaces it.
struct LoopbackServer::Route {
  enum class Kind { kDocument, kBytes, kTrickle, kSilence, kFlood };
  Kind kind;
  std::string bytes;  // the document's body, or the bytes sent as they are, or a flood's head
  TrickleScript script{"", ""};
  std::string piece = {};  // a flood's body, sent again and again
  std::size_t limit = 0;   // a flood's body bytes at most per connection
};

namespace {

// A socket bound to 127.0.0.1 on a port the kernel picks; sets *port.
int BindLoopback(int* port) {
  // SOCK_CLOEXEC keeps the socket out of any child process the tests spawn.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is left 0, so bind picks a free one, and getsockname reads back the port it chose.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE, which would end the test process.
bool Send(int conn, const char* bytes, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(conn, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;  // the client went away
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool Send(int conn, const std::string& bytes) { return Send(conn, bytes.data(), bytes.size()); }

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// A whole answer: status, the headers given, the body with its length (none for 204 and 304).
std::string Response(int status, const std::string& body, const std::string& headers = "",
                     const std::string& type = "application/xml") {
  // For example, Response(404, "not here") gives "HTTP/1.1 404 Not Found", then Content-Type and
  // Content-Length: 8, then Connection: close, a blank line and the body. `headers` must end in
  // CRLF itself, as the callers' Location lines do.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n" + headers;
  const bool no_body = status == 204 || status == 304;
  if (!no_body) out += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (!no_body) out += body;
  return out;
}

// Strips ASCII whitespace from the back first and then from the front, so text made only of spaces
// comes out empty.
std::string Trim(std::string text) {
  while (!text.empty() && ulvenor::IsAsciiSpace(text.back())) text.pop_back();
  size_t start = 0;
  while (start < text.size() && ulvenor::IsAsciiSpace(text[start])) ++start;
  return text.substr(start);
}

LoopbackServer::Request ParseHead(const std::string& head) {
  LoopbackServer::Request request;
  size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const size_t space = first.find(' ');
  request.method = first.substr(0, space);
  // The target runs from after the first space to before the last one. With a single space, rfind
  // finds that same space and the length wraps around, so substr takes the rest of the line.
  if (space != std::string::npos) request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
  std::string path = request.target;
  if (const size_t scheme = path.find("://"); scheme != std::string::npos) {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  request.path = path.substr(0, path.find_first_of("?#"));
  // Each pass takes the line after the previous CRLF and stops once only the final CRLF is left. A
  // line without a colon is ignored, and the header's name is kept untrimmed.
  while (line_end != std::string::npos && line_end + 2 < head.size()) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
  return request;
}

// The number after `prefix` in `path`, or -1 when `path` is not prefix + digits.
long long NumberAfter(const std::string& path, const std::string& prefix) {
  // The cap of 12 digits keeps stoll within range. NumberAfter("/hop/3", "/hop/") is 3, while
  // "/status/", "/status/1x" and "/other" all give -1.
  if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size() || path.size() > prefix.size() + 12)
    return -1;
  for (size_t i = prefix.size(); i < path.size(); ++i) {
    if (!ulvenor::IsAsciiDigit(path[i])) return -1;
  }
  return std::stoll(path.substr(prefix.size()));
}

}  // namespace

// Returns the first match only; headers are kept in the order they came.
std::string LoopbackServer::Request::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (ulvenor::EqualsIgnoringAsciiCase(key, name)) return value;
  }
  return {};
}

// Counts every header whose name matches ignoring ASCII case, so a header sent twice counts 2.
int LoopbackServer::Request::HeaderCount(const std::string& name) const {
  int n = 0;
  for (const auto& [key, value] : headers) n += ulvenor::EqualsIgnoringAsciiCase(key, name) ? 1 : 0;
  return n;
}

LoopbackServer::LoopbackServer() {
  listen_fd_ = BindLoopback(&port_);
  // Listening before the thread starts: connections made before it accepts wait in the backlog.
  if (::listen(listen_fd_, 64) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("listen");
  // Started last, once listen_fd_ and wake_ both exist, because AcceptLoop polls the two of them.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::LoopbackServer(std::string body) : LoopbackServer() { Serve(kCataloguePath, std::move(body)); }

// Order matters. Setting stopping_ under mu_ keeps the acceptor from adding connections, shutdown
// wakes readers, the notify wakes Pause and silence waits, and the pipe byte wakes poll. Only then
// can the threads be joined, and connections_ is read here without mu_ because the acceptor has
// already exited.
LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (int conn : open_) ::shutdown(conn, SHUT_RDWR);  // ends a read that waits for a request
  }
  cv_.notify_all();
  const char stop = 0;
  (void)!::write(wake_[1], &stop, 1);
  acceptor_.join();
  for (std::thread& t : connections_) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

// Replaces any earlier route at the path. An Answer that already took the old route finishes with
// it.
void LoopbackServer::SetRoute(const std::string& path, Route route) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[path] = std::make_shared<const Route>(std::move(route));
}

void LoopbackServer::Serve(const std::string& path, std::string body) {
  SetRoute(path, {Route::Kind::kDocument, std::move(body)});
}

void LoopbackServer::ServeBytes(const std::string& path, std::string bytes) {
  SetRoute(path, {Route::Kind::kBytes, std::move(bytes)});
}

void LoopbackServer::ServeTrickle(const std::string& path, TrickleScript script) {
  SetRoute(path, {Route::Kind::kTrickle, "", std::move(script)});
}

void LoopbackServer::ServeSilence(const std::string& path) { SetRoute(path, {Route::Kind::kSilence, ""}); }

void LoopbackServer::OnRequest(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  on_request_ = std::move(hook);
}

void LoopbackServer::ServeFlood(const std::string& path, std::string head, std::string piece, std::size_t limit) {
  Route route{Route::Kind::kFlood, std::move(head)};
  route.piece = std::move(piece);
  route.limit = limit;
  SetRoute(path, std::move(route));
}

std::vector<LoopbackServer::Request> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

int LoopbackServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(requests_.size());
}

// Counts every request since construction, not since the call, so WaitForRequests(2) returns true
// at once when two have already come. Answer notifies cv_ after each request it records.
bool LoopbackServer::WaitForRequests(int count, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return static_cast<int>(requests_.size()) >= count; });
}

// released_ is never reset, so every trickle that starts later also goes straight to its tail.
void LoopbackServer::Release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

// Returns true on release or timeout, and false only once stopping; Trickle checks released_ again
// itself.
bool LoopbackServer::Pause(std::chrono::milliseconds how_long) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, how_long, [this] { return stopping_ || released_; });
  return !stopping_;
}

// poll with no timeout waits on the listening socket and the wake pipe. Any event on the pipe ends
// the loop, even while a connection is pending, and a failed poll or accept is simply retried.
void LoopbackServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    // The stopping_ check and the push into open_ and connections_ happen under one lock. Either
    // the destructor sees this socket and shuts it down, or this code sees stopping_ and closes
    // the socket itself.
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      ::close(conn);
      return;
    }
    open_.push_back(conn);
    // The socket is removed from open_ and closed under mu_, so the destructor never shuts down a
    // descriptor number that has already been closed and reused.
    connections_.emplace_back([this, conn] {
      Answer(conn);
      std::lock_guard<std::mutex> lock(mu_);
      open_.erase(std::find(open_.begin(), open_.end(), conn));
      ::close(conn);
    });
  }
}

// A client that closes before the blank line gets no record and no answer. Bytes after the blank
// line are dropped, so request bodies are never read.
void LoopbackServer::Answer(int conn) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(conn, buf, sizeof buf);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  // Ends the text at the CRLF that closes the last header line, leaving the blank line out.
  Request request = ParseHead(head.substr(0, head.find("\r\n\r\n") + 2));
  const std::string path = request.path;
  std::function<void()> hook;
  std::shared_ptr<const Route> route;
  {
    // Recording the request, copying the hook and taking the route share one lock. The hook runs
    // outside that lock, so it may call Requests or Serve without a deadlock.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(std::move(request));
    hook = on_request_;
    if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
  }
  cv_.notify_all();
  if (hook) hook();
  if (!route) return AnswerFixed(conn, path);
  switch (route->kind) {
    case Route::Kind::kDocument:
      // A half-close after a full send marks the end of the answer; the socket itself is closed
      // when the thread returns.
      if (Send(conn, Response(200, route->bytes))) ::shutdown(conn, SHUT_WR);
      return;
    case Route::Kind::kBytes:
      if (Send(conn, route->bytes)) ::shutdown(conn, SHUT_WR);
      return;
    case Route::Kind::kTrickle:
      return Trickle(conn, route->script);
    case Route::Kind::kFlood: {
      // As fast as the client reads, until it hangs up or the limit keeps a client that never
      // stops from holding the test.
      if (!Send(conn, route->bytes)) return;
      // Counting in whole pieces, the body can pass limit by less than one piece. With limit 10
      // and a 4-byte piece, 12 bytes are sent.
      for (std::size_t body = 0; body < route->limit; body += route->piece.size()) {
        if (!Send(conn, route->piece)) return;
        // flood_sent_ is atomic and shared by every flood connection, and it is never reset.
        flood_sent_ += route->piece.size();
      }
      ::shutdown(conn, SHUT_WR);
      return;
    }
    // Holds the connection open without an answer until the destructor sets stopping_; Release
    // does not end it.
    case Route::Kind::kSilence: {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_; });
      return;
    }
  }
}

// Tried in order, and the first match wins. /hop/3 answers 302 to /hop/2, /status/1000 falls
// through to 404 because only 100 to 999 count, and /big/0 sends only the head.
void LoopbackServer::AnswerFixed(int conn, const std::string& path) {
  std::string answer;
  if (path == "/ok") {
    answer = Response(200, kCatalogueBody);
  } else if (const long long status = NumberAfter(path, "/status/"); status >= 100 && status <= 999) {
    answer = Response(static_cast<int>(status), kErrorBody, "", "text/html");
  } else if (const long long left = NumberAfter(path, "/hop/"); left == 0) {
    answer = Response(200, kFinalBody, "", "text/plain");
  } else if (left > 0) {
    answer = Response(302, kHopBody, "Location: /hop/" + std::to_string(left - 1) + "\r\n", "text/plain");
  } else if (path == "/hop-to-404") {
    answer = Response(302, kHopBody, "Location: /status/404\r\n", "text/plain");
  } else if (path == "/to-https") {
    // An https URL aimed at this same port, which speaks only plain HTTP.
    answer = Response(302, "", "Location: https://127.0.0.1:" + std::to_string(port_) + "/ok\r\n");
  } else if (path == "/cut") {
    // The announced length is never reached: the connection is dropped midway.
    answer = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(kCutLength) +
             "\r\nConnection: close\r\n\r\n" + std::string(kCutSent, 'x');
  } else if (const long long total = NumberAfter(path, "/big/"); total >= 0) {
    if (!Send(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                        std::to_string(total) + "\r\nConnection: close\r\n\r\n")) {
      return;
    }
    // Static and const, built once and shared by every connection thread.
    static const std::string piece(64 * 1024, 'b');
    for (long long left_bytes = total; left_bytes > 0; left_bytes -= static_cast<long long>(piece.size())) {
      // /big/100000 sends 65536 bytes, then 34464.
      if (!Send(conn, piece.data(), static_cast<size_t>(std::min<long long>(left_bytes, piece.size())))) return;
    }
    ::shutdown(conn, SHUT_WR);
    return;
  } else {
    answer = Response(404, "not here", "", "text/plain");
  }
  if (Send(conn, answer)) ::shutdown(conn, SHUT_WR);
}

// released_ is checked before and after each pause, so a Release during the wait sends no further
// byte. With trickle "ab" and trickle_bytes 3, it sends a, b, a, each after one interval, then the
// tail. With trickle_bytes 0, only a release, a stop or a client that goes away ends the loop.
void LoopbackServer::Trickle(int conn, const TrickleScript& script) {
  if (!Send(conn, script.head)) return;
  for (size_t i = 0; script.trickle_bytes == 0 || i < script.trickle_bytes; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (released_) break;
    }
    // Pause returns false only once the server stops; then the tail is not sent.
    if (!Pause(script.interval)) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (released_) break;
    }
    if (!Send(conn, std::string(1, script.trickle[i % script.trickle.size()]))) return;
  }
  if (Send(conn, script.tail)) ::shutdown(conn, SHUT_WR);
}

// Bound but never listening, so a connect to this port is refused while the socket keeps another
// bind from taking it.
RefusingPort::RefusingPort() : fd_(BindLoopback(&port_)) {}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

// The socket is closed at once, so nothing holds the port afterwards and another bind may take it
// before the caller uses it.
int FreePort() {
  int port = 0;
  ::close(BindLoopback(&port));
  return port;
}

}  // namespace test_support
