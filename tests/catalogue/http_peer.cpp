#include "http_peer.h"

#include <stdexcept>

#include "common/ascii.h"

namespace catalogue_test {

std::string HttpPeer::Request::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (ulvenor::EqualsIgnoringAsciiCase(key, name)) return value;
  }
  return {};
}

// Counts every header whose name matches case-insensitively, so a header sent twice gives 2.
int HttpPeer::Request::HeaderCount(const std::string& name) const {
  int n = 0;
  for (const auto& [key, value] : headers) n += ulvenor::EqualsIgnoringAsciiCase(key, name) ? 1 : 0;
  return n;
}

HttpPeer::HttpPeer() {
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    Request seen{req.method, req.target, req.path, {}};
    for (const auto& [key, value] : req.headers) seen.headers.emplace_back(key, value);
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(std::move(seen));
    // Returning Unhandled lets routing go on to the handlers below, so recording never takes the
    // place of an answer.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kCatalogueBody, "application/xml");
  });
  server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1].str());
    // 204 and 304 get no body; any other number, 301 included, gets kErrorBody and no Location.
    if (res.status != 204 && res.status != 304) res.set_content(kErrorBody, "text/html");
  });
  server_.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1].str());
    if (left == 0) {
      res.set_content(kFinalBody, "text/plain");
      return;
    }
    // For /hop/2 this answers 302 to /hop/1, then 302 to /hop/0, which answers 200.
    res.set_redirect("/hop/" + std::to_string(left - 1));
    res.set_content(kHopBody, "text/plain");
  });
  server_.Get("/hop-to-404", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/status/404");
    res.set_content(kHopBody, "text/plain");
  });
  server_.Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://127.0.0.1:" + std::to_string(port_) + "/ok");
  });
  server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kCutLength, "application/xml", [](size_t, size_t, httplib::DataSink& sink) {
      const std::string part(kCutSent, 'x');
      sink.write(part.data(), part.size());
      return false;  // drops the connection before the announced length
    });
  });
  server_.Get(R"(/big/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const size_t total = std::stoull(req.matches[1].str());
    res.set_content_provider(total, "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               static const std::string piece(64 * 1024, 'b');
                               (void)offset;
                               // Writes at most 64 KiB per call; returning the sink's result ends
                               // the stream once a write fails.
                               return sink.write(piece.data(), std::min(length, piece.size()));
                             });
  });

  // Bound before the thread starts: connections made before it accepts wait in the backlog.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the test HTTP server");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() is ignored until the server runs; this takes the thread's first steps, not a timed wait.
  while (!server_.is_running()) std::this_thread::yield();
}

HttpPeer::~HttpPeer() {
  // listen_after_bind blocks until stop, so the join must come after it.
  server_.stop();
  thread_.join();
}

std::vector<HttpPeer::Request> HttpPeer::Requests() const {
  // Returns a copy, so the caller can read it while handlers keep appending.
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

}  // namespace catalogue_test
