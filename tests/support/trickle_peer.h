// A loopback HTTP peer that answers slowly on purpose: it sends the head of its answer at once and
// then one byte at a time, fast enough never to look stalled, for as long as the test likes.
#ifndef ULVENOR_TESTS_SUPPORT_TRICKLE_PEER_H_
#define ULVENOR_TESTS_SUPPORT_TRICKLE_PEER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace test_support {

// What the peer sends on every connection, after it has read the request's head.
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

class TricklePeer {
 public:
  explicit TricklePeer(TrickleScript script);
  ~TricklePeer();
  TricklePeer(const TricklePeer&) = delete;
  TricklePeer& operator=(const TricklePeer&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Blocks until `count` requests in all have arrived.
  void WaitForRequests(int count = 1);
  int Requests() const;
  // Ends the trickle of the connection now open and of every later one: the tail follows at once.
  void Release();

 private:
  void Serve();
  void Answer(int conn);
  bool Send(int conn, const std::string& bytes);
  // Waits one interval; false when the peer is being destroyed.
  bool Pause();

  TrickleScript script_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = -1;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int requests_ = 0;
  bool released_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_TRICKLE_PEER_H_
