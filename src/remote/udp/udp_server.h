#pragma once
// The UDP command listener: one thread "udp-{port}" that receives one
// datagram at a time, tests its sender against the allow list, parses it and
// hands a recognised command to the handler on that same thread. No reply is
// ever sent.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "core/platform/clock.h"
#include "core/platform/result.h"
#include "remote/allow/allow_list.h"
#include "remote/udp/udp_command.h"
#include "remote/udp/udp_socket.h"

namespace keltro::remote {

// Receives each recognised command on the listener thread; the next datagram
// is received only after it has returned.
using UdpHandler = std::shared_ptr<const std::function<void(const UdpCommand&)>>;

// The largest datagram that is acted on; a longer one is dropped whole.
inline constexpr std::size_t kUdpDatagramLimit = 256;

struct UdpListenerState;

// One running listener. Destroying it stops it.
class UdpServer {
 public:
  UdpServer(std::shared_ptr<UdpListenerState> state, std::thread thread, std::uint16_t port);
  ~UdpServer();
  UdpServer(const UdpServer&) = delete;
  UdpServer& operator=(const UdpServer&) = delete;

  // Sets the stop flag and wakes the thread with one-byte datagrams to
  // 127.0.0.1 every 5 ms until it ends (joined), for at most 2 s; a thread
  // that does not end by then is left behind with a warning. Called on the
  // listener thread itself, it only wakes it. A second stop does nothing.
  void stop();
  // Whether stop() has been called: the listener handles no datagram after.
  bool stopping() const;
  std::uint16_t port() const { return port_; }

 private:
  std::shared_ptr<UdpListenerState> state_;
  std::thread thread_;
  std::uint16_t port_;
};

// Starts the listener thread on the bound socket. Fails with "spawn the UDP
// listener thread: {}" when the thread cannot be created.
core::Result<std::unique_ptr<UdpServer>> spawn_udp_listener(
    std::shared_ptr<UdpSocket> socket, std::shared_ptr<AllowList> allow_list, UdpHandler handler,
    std::shared_ptr<const core::Clock> clock = core::system_clock());

}  // namespace keltro::remote
