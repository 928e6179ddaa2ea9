#pragma once
// The listening sockets of one Control API server and their connections:
// one thread per address family ("ws-accept-{port}"), each with its own
// single-threaded I/O context that accepts, tests the peer against the allow
// list before any byte is sent, and serves that family's WebSocket
// connections (RFC 6455 server role, text messages to the handler, the
// client's outgoing queue written one message per frame).
//
// Only ws_server.cpp includes Beast.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/platform/result.h"
#include "remote/api/peer_gate.h"
#include "remote/api/server_context.h"

namespace keltro::remote {

struct ServerLimits {
  std::chrono::milliseconds handshake_timeout{30'000};
  std::size_t max_message = 64 * 1024 * 1024;
  std::size_t max_frame = 16 * 1024 * 1024;
  // Bytes that may wait in one client's outgoing queue.
  std::size_t queue_cap = 64 * 1024 * 1024;
  // Bytes that may wait in the outgoing queues of all clients together;
  // over it, the client with the longest queue is cut.
  std::size_t total_queue_cap = 256 * 1024 * 1024;
};

// Called on the connection's thread for every incoming text message.
using TextHandler =
    std::function<void(const std::shared_ptr<ServerContext>& context, std::uint32_t client, std::string text)>;

class ListenerSet {
 public:
  struct State;
  explicit ListenerSet(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~ListenerSet();
  ListenerSet(const ListenerSet&) = delete;
  ListenerSet& operator=(const ListenerSet&) = delete;

  // Ends every accept loop and connection on their own threads; returns at
  // once. Connections send a Close frame and unregister.
  void cancel();
  // Waits until every listening socket is closed (after cancel), at most for
  // the timeout; whether they all closed.
  bool wait_closed(std::chrono::milliseconds timeout);
  // The bound TCP port (the port asked for, or the one the system chose for 0).
  std::uint16_t port() const;
  // How many sockets listen (1: IPv4 only, 2: IPv4 and IPv6).
  std::size_t families() const;

 private:
  std::shared_ptr<State> state_;
};

// Binds 0.0.0.0:port (its failure is the error, the system's text) and
// [::]:port as IPv6-only (its failure is ignored), both with SO_REUSEADDR and
// a backlog of 128, and starts one thread per socket.
core::Result<std::unique_ptr<ListenerSet>> start_listeners(std::uint16_t port, std::shared_ptr<ServerContext> context,
                                                           std::shared_ptr<PeerGate> gate, TextHandler handler,
                                                           const ServerLimits& limits);

}  // namespace keltro::remote
