/*
 * Turns Beast's asynchronous WebSocket calls into blocking ones: each operation is started on the
 * client's own I/O context, which the calling thread then runs until no work is left. connect()
 * opens the TCP connection and shakes hands before a client object exists, and the other methods
 * share that stream and its closed flag. Close frames are noticed while reading, so close_code()
 * has an answer only after receive() or wait_closed() has met one.
 */
#include "ws_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace keltro::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct WsTestClient::Impl {
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  bool closed = false;
  // Tells a Close frame without a status code, reported as 0, from no Close frame at all.
  bool got_close = false;

  // Runs the I/O context until the operation completes or the timeout.
  template <class Start>
  boost::system::error_code run(Start start, std::chrono::milliseconds timeout) {
    // Remains the result if the context runs out of work before the handler was called.
    boost::system::error_code result = net::error::would_block;
    beast::get_lowest_layer(ws).expires_after(timeout);
    start([&](boost::system::error_code error, auto&&...) { result = error; });
    // A context whose run() has returned stays stopped, and without the restart every operation
    // after the first would return at once.
    io.restart();
    io.run();
    return result;
  }
};

WsTestClient::WsTestClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsTestClient::~WsTestClient() = default;

std::unique_ptr<WsTestClient> WsTestClient::connect(const std::string& host, std::uint16_t port,
                                                    std::chrono::milliseconds timeout) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code error;
  // Takes numeric addresses only: no name is looked up, so "localhost" gives null.
  auto address = net::ip::make_address(host, error);
  if (error) return nullptr;
  tcp::endpoint endpoint(address, port);
  error = impl->run([&](auto done) { beast::get_lowest_layer(impl->ws).async_connect(endpoint, done); }, timeout);
  if (error) return nullptr;
  // Zero lifts Beast's default limit on the size of an incoming message.
  impl->ws.read_message_max(0);
  // The raw pointer stays valid when the unique_ptr moves into the client, since the Impl itself
  // does not move.
  impl->ws.control_callback([raw = impl.get()](websocket::frame_type kind, beast::string_view payload) {
    (void)payload;
    if (kind == websocket::frame_type::close) raw->got_close = true;
  });
  // An IPv6 address needs brackets in the Host header: ::1 becomes [::1].
  const auto host_header = address.is_v6() ? "[" + host + "]" : host;
  error = impl->run([&](auto done) { impl->ws.async_handshake(host_header, "/", done); }, timeout);
  if (error) return nullptr;
  return std::unique_ptr<WsTestClient>(new WsTestClient(std::move(impl)));
}

bool WsTestClient::send(std::string_view text) {
  if (impl_->closed) return false;
  impl_->ws.text(true);
  auto error = impl_->run([&](auto done) { impl_->ws.async_write(net::buffer(text.data(), text.size()), done); },
                          std::chrono::seconds(30));
  if (error) impl_->closed = true;
  return !error;
}

std::optional<std::string> WsTestClient::receive(std::chrono::milliseconds timeout) {
  // Binary messages are skipped, and each further read gets the whole timeout anew.
  while (!impl_->closed) {
    beast::flat_buffer buffer;
    auto error = impl_->run([&](auto done) { impl_->ws.async_read(buffer, done); }, timeout);
    if (error == beast::error::timeout) {
      // A timed-out read closes the stream in Beast: reconnecting is the
      // caller's business; report nothing received.
      impl_->closed = true;
      return std::nullopt;
    }
    if (error) {
      impl_->closed = true;
      return std::nullopt;
    }
    if (impl_->ws.got_text()) return beast::buffers_to_string(buffer.data());
  }
  return std::nullopt;
}

std::optional<std::string> WsTestClient::request(std::string_view text) {
  if (!send(text)) return std::nullopt;
  return receive();
}

bool WsTestClient::wait_closed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl_->closed) {
    // Messages that arrive are discarded, and each read gets only what remains until the one
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    beast::flat_buffer buffer;
    auto error = impl_->run([&](auto done) { impl_->ws.async_read(buffer, done); }, left);
    if (error == beast::error::timeout) return false;
    if (error) impl_->closed = true;
  }
  return true;
}

bool WsTestClient::closed() const { return impl_->closed; }

std::optional<int> WsTestClient::close_code() const {
  if (!impl_->got_close) return std::nullopt;
  return static_cast<int>(impl_->ws.reason().code);
}

}  // namespace keltro::test
