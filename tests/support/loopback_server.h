// The tests' one HTTP peer: a real server on 127.0.0.1, on a port the kernel picks, that reads each
// request's head, records it and answers by the route of its path. A route is a document, bytes of
// its own wording, a trickle, or silence; fixed routes give the statuses, redirects and broken
// bodies a download must cope with. One thread per connection, one connection per request.
#ifndef ULVENOR_TESTS_SUPPORT_LOOPBACK_SERVER_H_
#define ULVENOR_TESTS_SUPPORT_LOOPBACK_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

inline constexpr char kCataloguePath[] = "/mapupdater/updatelist.xml";

// Bodies of the fixed routes.
inline constexpr char kCatalogueBody[] =
    "<?xml version=\"1.0\"?>\n<updatelist isotime=\"2024-01-02T03:04:05\">\n"
    "  <product id=\"7\"><region>R</region><version>1</version><url>http://u/</url><infourl>http://i/</infourl>"
    "</product>\n</updatelist>\n";
inline constexpr char kFinalBody[] = "final body after the redirects";
inline constexpr char kHopBody[] = "body of a redirect hop";
inline constexpr char kErrorBody[] = "<html>error page</html>";
inline constexpr size_t kCutLength = 1000;  // announced
inline constexpr size_t kCutSent = 400;     // sent before the connection is dropped

// An answer sent slowly on purpose: its head at once, then one byte at a time, fast enough never to
// look stalled, for as long as the test likes.
struct TrickleScript {
  TrickleScript(std::string head, std::string trickle, std::size_t trickle_bytes = 0, std::string tail = "")
      : head(std::move(head)), trickle(std::move(trickle)), trickle_bytes(trickle_bytes), tail(std::move(tail)) {}

  std::string head;           // at once
  std::string trickle;        // then one byte per interval, repeated
  std::size_t trickle_bytes;  // how many bytes of it in all; 0: until Release()
  std::string tail;           // after the trickle, at once; then the connection is closed
  std::chrono::milliseconds interval{100};
};

// A head that announces a body of unknown length (it ends when the connection closes).
inline constexpr char kOpenEndedHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n\r\n";

class LoopbackServer {
 public:
  struct Request {
    std::string method;
    std::string target;  // as on the request line (absolute form when it came through a proxy)
    std::string path;    // the target's path, without scheme, host and query
    std::vector<std::pair<std::string, std::string>> headers;

    // Value of the first header of that name (case-insensitive); empty when absent.
    std::string Header(const std::string& name) const;
    int HeaderCount(const std::string& name) const;
  };

  // Fixed routes, beside those a test adds (a path a test serves wins):
  //   /ok             200, kCatalogueBody
  //   /status/N       status N with kErrorBody (no Location, also for 3xx; no body for 204 and 304)
  //   /hop/N          N redirects (302, each with kHopBody) down to /hop/0, which answers 200 kFinalBody
  //   /hop-to-404     302 to /status/404
  //   /to-https       302 to https://127.0.0.1:<port>/ok
  //   /cut            200 announcing kCutLength bytes; sends kCutSent of 'x' and drops the connection
  //   /big/N          200 with N bytes, sent in 64 KiB pieces
  // Any other path: 404.
  LoopbackServer();
  // Serves `body` at the catalogue's path.
  explicit LoopbackServer(std::string body);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path = kCataloguePath) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Answers `path` with 200 and `body` from now on.
  void Serve(const std::string& path, std::string body);
  // Answers `path` with exactly these bytes (a status line of its own wording), then closes.
  void ServeBytes(const std::string& path, std::string bytes);
  // Answers `path` by `script`.
  void ServeTrickle(const std::string& path, TrickleScript script);
  // Reads requests for `path` and never says anything.
  void ServeSilence(const std::string& path);
  // Answers `path` with `head`, then `piece` again and again as fast as the client reads, until the
  // client hangs up or `limit` bytes of body have gone out.
  void ServeFlood(const std::string& path, std::string head, std::string piece,
                  std::size_t limit = std::size_t{1} << 30);
  // Body bytes a flood has sent so far, on every connection.
  std::size_t FloodSent() const { return flood_sent_.load(); }
  // Runs `hook` on the connection's thread when a request has arrived, before it is answered.
  void OnRequest(std::function<void()> hook);

  std::vector<Request> Requests() const;
  int RequestCount() const;
  // Blocks until `count` requests in all have arrived (true), or for `bound` at most (false).
  bool WaitForRequests(int count = 1, std::chrono::milliseconds bound = std::chrono::seconds(60));
  // Ends the trickle of the connections now open and of every later one: the tail follows at once.
  void Release();

 private:
  struct Route;
  void AcceptLoop();
  void Answer(int conn);
  void AnswerFixed(int conn, const std::string& path);
  void Trickle(int conn, const TrickleScript& script);
  // Waits `how_long`, or until the server stops (false) or is released.
  bool Pause(std::chrono::milliseconds how_long);
  void SetRoute(const std::string& path, Route route);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = -1;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<const Route>> routes_;
  std::function<void()> on_request_;
  std::vector<Request> requests_;
  std::vector<int> open_;  // connections not yet closed, shut down when the server stops
  std::atomic<std::size_t> flood_sent_{0};
  bool released_ = false;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, so no other program can
// take it meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path = kCataloguePath) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// A port on 127.0.0.1 with nothing listening on it (at the time of the call).
int FreePort();

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_LOOPBACK_SERVER_H_
