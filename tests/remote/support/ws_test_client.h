#pragma once
// A small blocking WebSocket client for the Control API tests (the one test
// file that includes Beast).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace keltro::test {

class WsTestClient {
 public:
  // Connects and performs the opening handshake; null when either fails.
  static std::unique_ptr<WsTestClient> connect(const std::string& host, std::uint16_t port,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~WsTestClient();
  WsTestClient(const WsTestClient&) = delete;
  WsTestClient& operator=(const WsTestClient&) = delete;

  // Sends one text message; false when that fails.
  bool send(std::string_view text);
  // The next text message, or none after the timeout, a Close or an error
  // (then closed() tells whether the server closed the connection).
  std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // send, then receive.
  std::optional<std::string> request(std::string_view text);
  // Waits for the connection to end; whether it ended within the timeout.
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool closed() const;
  // The status code of the server's Close frame, if one came (0: none).
  std::optional<int> close_code() const;

 private:
  struct Impl;
  explicit WsTestClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace keltro::test
