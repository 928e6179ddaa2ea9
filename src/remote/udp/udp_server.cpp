/*
 * Runs a blocking receive loop on its own thread and stops it from outside. A datagram passes the
 * size test, the allow list, the UTF-8 test and the parser before it reaches the handler, and a
 * failure at any stage drops that datagram but leaves the loop running. The server object and the
 * thread share one state: stop() sets a flag and sends datagrams to unblock the receive, and the
 * thread reports its end through a second flag.
 */
#include "remote/udp/udp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"
#include "core/platform/quoted_text.h"
#include "core/platform/unicode.h"
#include "remote/allow/rate_limited_report.h"

namespace keltro::remote {

// Owned jointly by the UdpServer and the thread's lambda, so a thread that stop() detaches still
// has a live socket, allow list and handler to work with.
struct UdpListenerState {
  std::shared_ptr<UdpSocket> socket;
  std::shared_ptr<AllowList> allow_list;
  UdpHandler handler;
  std::uint16_t port = 0;
  // The two flags run in opposite directions: stop() sets this one for the loop to read, and the
  // thread sets finished for stop() to poll.
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  RateLimitedReport oversize;

  UdpListenerState(std::shared_ptr<UdpSocket> s, std::shared_ptr<AllowList> a, UdpHandler h, std::uint16_t p,
                   std::shared_ptr<const core::Clock> clock)
      : socket(std::move(s)), allow_list(std::move(a)), handler(std::move(h)), port(p), oversize(std::move(clock)) {}
};

namespace {


// address_v4 takes its number in host order, hence ntohl; the IPv6 bytes are copied as they are,
// in network order. Other address families give nullopt, and the loop skips the datagram.
std::optional<IpAddress> sender_of(const sockaddr_storage& from) {
  if (from.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(from);
    return IpAddress(boost::asio::ip::address_v4(ntohl(in.sin_addr.s_addr)));
  }
  if (from.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
    boost::asio::ip::address_v6::bytes_type bytes{};
    std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, bytes.size());
    return IpAddress(boost::asio::ip::address_v6(bytes, in6.sin6_scope_id));
  }
  return std::nullopt;
}

// The sender is tested first, so the content of a refused datagram is neither parsed nor quoted in
// the log. UTF-8 is tested before the parser and the warning make use of the text.
void handle_datagram(UdpListenerState& state, std::string_view bytes, const IpAddress& sender) {
  if (!state.allow_list->check(sender, "UDP")) return;
  if (!core::is_valid_utf8(bytes)) {
    core::logger(core::log_target::udp).warn("udp: ignoring non-UTF-8 datagram");
    return;
  }
  auto command = parse_udp_command(bytes);
  if (!command) {
    core::logger(core::log_target::udp).warn("udp: ignoring unrecognized command {}", core::quoted_text(bytes));
    return;
  }
  (*state.handler)(*command);
}

void udp_listen_loop(UdpListenerState& state) {
  std::array<char, kUdpDatagramLimit> buffer{};
  auto& log = core::logger(core::log_target::udp);
  for (;;) {
    sockaddr_storage from{};
    socklen_t from_length = sizeof(from);
    // MSG_TRUNC answers the datagram's real length, so a longer one is told
    // apart instead of being acted on by its first 256 bytes.
    ssize_t received = ::recvfrom(state.socket->fd(), buffer.data(), buffer.size(), MSG_TRUNC,
                                  reinterpret_cast<sockaddr*>(&from), &from_length);
    // errno is saved at once, before another call can overwrite it.
    int error = received < 0 ? errno : 0;
    // Tested before the result is looked at, so a wake-up datagram is not reported as an
    // unrecognized command, and a real command received after stop() is dropped too.
    if (state.stop.load(std::memory_order_acquire)) break;
    if (received < 0) {
      // These errors are retried at once and without a warning. Others pause for 100 ms below, so
      // that a lasting error neither spins the thread nor floods the log.
      if (error == EINTR || error == ECONNREFUSED || error == ECONNRESET) continue;
      log.warn("udp recv error: {}", core::system_description(error));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (static_cast<std::size_t>(received) > buffer.size()) {
      // Dropped at once: pausing here would let any host hold the listener
      // back with a few long datagrams a second.
      state.oversize.occurred([&](std::uint32_t held_back) {
        std::string tail =
            held_back == 0 ? std::string() : fmt::format(" ({} more dropped since the last report)", held_back);
        log.warn("udp recv error: {}{}", core::system_description(EMSGSIZE), tail);
      });
      continue;
    }
    auto sender = sender_of(from);
    if (!sender) continue;
    // An exception from the handler would otherwise leave the loop and end the listener; here it
    // costs just the one datagram.
    try {
      handle_datagram(state, std::string_view(buffer.data(), static_cast<std::size_t>(received)), *sender);
    } catch (const std::exception& failure) {
      log.error("udp: handling a datagram failed: {}", failure.what());
    } catch (...) {
      log.error("udp: handling a datagram failed");
    }
  }
  log.info("udp server on port {} stopped", state.port);
}

// The loop blocks in recvfrom without a timeout, so setting the flag alone would not be noticed
// until the next datagram. This sends one through loopback to the listener's own port.
// MSG_DONTWAIT keeps the caller from blocking.
void send_wake_up(const UdpListenerState& state) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(state.port);
  char zero = 0;
  (void)::sendto(state.socket->fd(), &zero, 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target),
                 sizeof(target));
}

}  // namespace

UdpServer::UdpServer(std::shared_ptr<UdpListenerState> state, std::thread thread, std::uint16_t port)
    : state_(std::move(state)), thread_(std::move(thread)), port_(port) {}

UdpServer::~UdpServer() { stop(); }

void UdpServer::stop() {
  // Set before any wake-up is sent: a thread woken earlier would read false and block again.
  state_->stop.store(true, std::memory_order_release);
  if (!thread_.joinable()) return;
  std::thread thread = std::move(thread_);
  // A thread cannot join itself. The wake-up waits in the socket until the handler returns, and
  // the loop then receives it and sees the flag.
  if (thread.get_id() == std::this_thread::get_id()) {
    send_wake_up(*state_);
    thread.detach();
    return;
  }
  // std::thread::join has no timeout, so finished is polled instead. A handler that runs longer
  // than two seconds leads to the warning below.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!state_->finished.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    send_wake_up(*state_);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (state_->finished.load(std::memory_order_acquire)) {
    thread.join();
    return;
  }
  core::logger(core::log_target::udp).warn("udp server on port {} did not stop — left behind, so the port stays bound", port_);
  // Destroying a thread that is still joinable would terminate the process.
  thread.detach();
}

bool UdpServer::stopping() const { return state_->stop.load(std::memory_order_acquire); }

core::Result<std::unique_ptr<UdpServer>> spawn_udp_listener(std::shared_ptr<UdpSocket> socket,
                                                            std::shared_ptr<AllowList> allow_list, UdpHandler handler,
                                                            std::shared_ptr<const core::Clock> clock) {
  // Read before the socket is moved away, and taken from the socket itself, so binding to port 0
  // still yields the number the system chose.
  std::uint16_t port = socket->local_port();
  auto state = std::make_shared<UdpListenerState>(std::move(socket), std::move(allow_list), std::move(handler), port,
                                                  std::move(clock));
  // The lambda copies the shared_ptr, which also keeps the reference inside Finished valid until
  // its destructor has run.
  auto thread = core::start_thread(fmt::format("udp-{}", port), core::log_target::udp, [state] {
    // Marked finished however the loop ends, so that stop() joins.
    struct Finished {
      UdpListenerState& state;
      ~Finished() { state.finished.store(true, std::memory_order_release); }
    } finished{*state};
    udp_listen_loop(*state);
  });
  if (!thread) return core::fail("spawn the UDP listener thread: {}", thread.error());
  core::logger(core::log_target::udp).info("udp server listening on 0.0.0.0:{}", port);
  return std::make_unique<UdpServer>(std::move(state), std::move(*thread), port);
}

}  // namespace keltro::remote
