/*
 * Serves scripted HTTP replies on a loopback port. One thread accepts connections and gives each
 * its own thread, which reads the request head, asks the handler for a reply and sends it. The
 * atomic stopping_ flag is shared by them all: waits on a client are cut into short slices that
 * check it, and the acceptor is woken through a pipe. This lets the destructor join every thread.
 * The handler runs on connection threads, so it may be called concurrently.
 */
#include "support/http_test_server.h"

#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace keltro::test {
namespace {

// The longest single wait on a client, and so roughly how late a connection thread notices
// stopping_.
constexpr int kSliceMs = 50;

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0) {
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Started last, since the thread uses the listener and the wake pipe at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  // Set before the byte is written, so the acceptor sees the flag when poll wakes it.
  stopping_ = true;
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  // Joined first: after this no new connection thread can be added to the list taken below.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(connections_mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string HttpTestServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void HttpTestServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Tested before accepting, so a client that arrives during shutdown gets no thread.
    if (stopping_) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(connections_mutex_);
    // Finished threads stay in the list until the destructor joins them.
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

bool HttpTestServer::send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping_) return false;
    pollfd out{fd, POLLOUT, 0};
    int ready = ::poll(&out, 1, kSliceMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    // MSG_DONTWAIT keeps a full socket from blocking past the slice; MSG_NOSIGNAL turns a vanished
    // client into an error instead of a SIGPIPE that would end the test program.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void HttpTestServer::serve(int fd) {
  std::string request;
  char buffer[4096];
  // Stops at the blank line after the headers or at 64 KiB; a request body is not waited for.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    if (stopping_) return;
    pollfd in{fd, POLLIN, 0};
    int ready = ::poll(&in, 1, kSliceMs);
    if (ready <= 0) continue;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  // Counted before the handler runs, so a handler that reads requests() sees its own request
  // included.
  ++requests_;
  // "GET /path HTTP/1.1"
  auto first_space = request.find(' ');
  auto second_space = request.find(' ', first_space + 1);
  // The query stays in: "GET /a?b=1 HTTP/1.1" gives "/a?b=1".
  std::string path = request.substr(first_space + 1, second_space - first_space - 1);
  HttpReply reply = handler_(path);

  // The delay is rounded up to whole slices: 120 ms sleeps three times 50 ms.
  for (auto waited = std::chrono::milliseconds(0); waited < reply.delay; waited += std::chrono::milliseconds(kSliceMs)) {
    if (stopping_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  }

  std::uint64_t total = reply.body.size() + reply.generated_bytes;
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\n", reply.status, reason(reply.status));
  for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
  if (reply.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (reply.announce_length && !reply.endless) {
    // announced_length only replaces the number here; it has no effect on chunked or endless
    // replies, nor when announce_length is false.
    head += fmt::format("Content-Length: {}\r\n", reply.announced_length.value_or(total));
  }
  head += "\r\n";
  if (!send_all(fd, head)) return;

  auto send_piece = [&](std::string_view piece) {
    // An empty piece must not be sent as a chunk, because a chunk of size 0 marks the end of the
    // body.
    if (piece.empty()) return true;
    if (!reply.chunked) return send_all(fd, piece);
    return send_all(fd, fmt::format("{:x}\r\n", piece.size())) && send_all(fd, piece) && send_all(fd, "\r\n");
  };
  if (!send_piece(reply.body)) return;
  const std::string filler(64 * 1024, 'x');
  std::uint64_t left = reply.generated_bytes;
  while (reply.endless || left > 0) {
    // 100000 generated bytes go out as 65536 and then 34464; an endless reply sends full pieces
    // until send_all fails.
    std::size_t piece = reply.endless ? filler.size() : static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size()));
    if (!send_piece(std::string_view(filler).substr(0, piece))) return;
    left -= reply.endless ? 0 : piece;
  }
  if (reply.chunked) send_all(fd, "0\r\n\r\n");
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket closes.
  for (int i = 0; i < 40 && !stopping_; ++i) {
    // Waits for the client to close, at most 40 slices or about 2 s if it stays silent. Closing
    // with unread input could reset the connection and lose the tail of the reply.
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, kSliceMs) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
  }
}

}  // namespace keltro::test
