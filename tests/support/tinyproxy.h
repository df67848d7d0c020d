// The tests' real HTTP proxy: /usr/bin/tinyproxy in the foreground on a free loopback port.
#ifndef ULVENOR_TESTS_SUPPORT_TINYPROXY_H_
#define ULVENOR_TESTS_SUPPORT_TINYPROXY_H_

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

class Tinyproxy {
 public:
  // Writes its config into `dir` (plus `extra_config` lines) and starts it; returns once it accepts
  // connections. Throws when it does not come up.
  explicit Tinyproxy(const std::filesystem::path& dir, const std::string& extra_config = "");
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  int port() const { return port_; }
  // What it has logged so far.
  std::string Log() const;

 private:
  bool Start(const std::filesystem::path& dir, const std::string& extra_config);
  void Stop();

  pid_t pid_ = -1;
  int port_ = -1;
  int out_ = -1;  // read end of its stdout/stderr
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string log_;
  bool eof_ = false;
};

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_TINYPROXY_H_
