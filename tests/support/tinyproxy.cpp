/*
 * Runs tinyproxy in the foreground on a free loopback port and keeps everything it prints. Start
 * writes the config, spawns the process with stdout and stderr on one pipe, and starts a reader
 * thread that appends to log_ under mu_ and wakes waiters. Start then waits until the ready line
 * appears or the output ends. Stop ends the process, joins the reader and closes the pipe, so the
 * next Start can reuse the same fields.
 */
#include "tests/support/tinyproxy.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "tests/support/loopback_server.h"

extern char** environ;

namespace test_support {

namespace {
constexpr char kReady[] = "Accepting connections";
}

Tinyproxy::Tinyproxy(const std::filesystem::path& dir, const std::string& extra_config) {
  // The free port can be taken by someone else before tinyproxy binds it; then it exits and the
  // start is tried again on another port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Up to five tries, each on a new port, with Stop clearing the failed try's process and thread
    // in between. log_ is reset on every try, so the thrown text holds only the last try's output.
    if (Start(dir, extra_config)) return;
    Stop();
  }
  throw std::runtime_error("tinyproxy did not start:\n" + log_);
}

Tinyproxy::~Tinyproxy() { Stop(); }

bool Tinyproxy::Start(const std::filesystem::path& dir, const std::string& extra_config) {
  port_ = FreePort();
  const std::filesystem::path config = dir / "tinyproxy.conf";
  {
    std::ofstream out(config, std::ios::trunc);
    // Only the loopback client is allowed.
    out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 15\nAllow 127.0.0.1\nLogLevel Info\nMaxClients 8\n"
        << extra_config;
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  // Both streams go into one pipe, so the ready line is seen whichever stream tinyproxy writes it
  // to.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  const std::string config_text = config.string();
  char* argv[] = {const_cast<char*>("/usr/bin/tinyproxy"), const_cast<char*>("-d"), const_cast<char*>("-c"),
                  const_cast<char*>(config_text.c_str()), nullptr};
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start /usr/bin/tinyproxy");
  }
  out_ = pipe_fds[0];
  {
    std::lock_guard<std::mutex> lock(mu_);
    log_.clear();
    eof_ = false;
  }
  // The lock is held only while appending. A read of 0 or an error marks the end of output, and
  // the thread then ends.
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(out_, buf, sizeof buf);
      std::lock_guard<std::mutex> lock(mu_);
      if (n <= 0) {
        eof_ = true;
        cv_.notify_all();
        return;
      }
      log_.append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
  });
  // It logs the line once its socket listens; it exits (end of output) when it cannot bind.
  std::unique_lock<std::mutex> lock(mu_);
  // True only when the ready line arrived within 20 s and before the output ended. False sends the
  // constructor on to another try.
  return cv_.wait_for(lock, std::chrono::seconds(20), [this] {
    return eof_ || log_.find(kReady) != std::string::npos;
  }) && !eof_;
}

void Tinyproxy::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // The join returns once the killed process's output reaches end of file.
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

// Returns a copy taken under the lock, since the reader may be appending meanwhile.
std::string Tinyproxy::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

}  // namespace test_support
