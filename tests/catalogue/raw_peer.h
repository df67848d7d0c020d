// Loopback peers below HTTP: one that answers every connection with fixed bytes (to send a status
// line of its own wording), one that accepts and never says anything, and free port numbers.
#ifndef ULVENOR_TESTS_CATALOGUE_RAW_PEER_H_
#define ULVENOR_TESTS_CATALOGUE_RAW_PEER_H_

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace catalogue_test {

// A port on 127.0.0.1 with nothing listening on it (at the time of the call).
int FreePort();

// Reads each request's head, writes `reply`, closes the connection.
class CannedPeer {
 public:
  explicit CannedPeer(std::string reply);
  ~CannedPeer();
  CannedPeer(const CannedPeer&) = delete;
  CannedPeer& operator=(const CannedPeer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Serve();

  std::string reply_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = -1;
  std::thread thread_;
};

// Answers every connection with `head` and then `piece` again and again, as fast as the client
// reads, until the client closes the connection or `limit` bytes of body have gone out (so that a
// client that never stops cannot keep the test running).
class FloodPeer {
 public:
  FloodPeer(std::string head, std::string piece, size_t limit = size_t{1} << 30);
  ~FloodPeer();
  FloodPeer(const FloodPeer&) = delete;
  FloodPeer& operator=(const FloodPeer&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Body bytes sent on all connections so far.
  size_t Sent() const { return sent_.load(); }

 private:
  void Serve();

  std::string head_;
  std::string piece_;
  size_t limit_;
  std::atomic<size_t> sent_{0};
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = -1;
  std::thread thread_;
};

// Listens but never accepts: the kernel completes the connection, the request is sent, and no
// answer ever comes.
class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int listen_fd_ = -1;
  int port_ = -1;
};

}  // namespace catalogue_test

#endif  // ULVENOR_TESTS_CATALOGUE_RAW_PEER_H_
