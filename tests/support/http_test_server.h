#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread per connection,
// one request per connection, replies scripted by a handler (status, headers,
// body, chunked or not, lying or missing length, delays, endless bodies).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace keltro::test {

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint64_t generated_bytes = 0;  // streamed after `body`, all 'x'
  bool chunked = false;               // Transfer-Encoding: chunked
  bool announce_length = true;        // Content-Length (when not chunked)
  std::optional<std::uint64_t> announced_length;  // a length other than the true one
  bool endless = false;               // keep sending until the client goes away
  std::chrono::milliseconds delay{0};  // before the status line
};

class HttpTestServer {
 public:
  using Handler = std::function<HttpReply(const std::string& path)>;

  explicit HttpTestServer(Handler handler);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;
  int requests() const { return requests_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  bool send_all(int fd, std::string_view bytes);

  Handler handler_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex connections_mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace keltro::test
