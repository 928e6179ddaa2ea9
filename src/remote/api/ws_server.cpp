#include "remote/api/ws_server.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"

namespace keltro::remote {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kReadChunk = 1024 * 1024;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr auto kLinger = std::chrono::seconds(1);
// How long a server being destroyed waits for its accept threads to end.
constexpr auto kThreadEndWait = std::chrono::seconds(5);
// A server's Close frame without status code: FIN + opcode 8, no payload.
constexpr std::array<unsigned char, 2> kBareClose{0x88, 0x00};

// Counts the listening sockets that are still open.
class OpenSockets {
 public:
  explicit OpenSockets(std::size_t count) : open_(count) {}
  void closed() {
    std::lock_guard lock(mutex_);
    if (open_ > 0 && --open_ == 0) condition_.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return condition_.wait_for(lock, timeout, [&] { return open_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::size_t open_;
};

class Session;

// One listening socket with its thread's I/O context and the connections it
// accepted. Everything but `io` and the posting functions is touched on that
// thread only.
struct Family : std::enable_shared_from_this<Family> {
  Family(std::shared_ptr<ServerContext> context, std::shared_ptr<PeerGate> gate, TextHandler handler,
         ServerLimits limits, std::shared_ptr<OpenSockets> open, std::shared_ptr<OutboxBudget> budget)
      : acceptor(io),
        pause(io),
        context(std::move(context)),
        gate(std::move(gate)),
        handler(std::move(handler)),
        limits(limits),
        open(std::move(open)),
        budget(std::move(budget)) {}

  void accept_next();
  void on_accept(const error_code& error, tcp::socket socket);
  void shutdown();
  void retest_peers();
  void forget(const std::shared_ptr<Session>& session) { sessions.erase(session); }

  net::io_context io{1};
  tcp::acceptor acceptor;
  net::steady_timer pause;
  std::shared_ptr<ServerContext> context;
  std::shared_ptr<PeerGate> gate;
  TextHandler handler;
  ServerLimits limits;
  std::shared_ptr<OpenSockets> open;
  std::shared_ptr<OutboxBudget> budget;  // shared by both families
  std::set<std::shared_ptr<Session>> sessions;
  bool cancelled = false;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, IpAddress peer, std::shared_ptr<Family> family)
      : ws_(std::move(socket)),
        linger_(ws_.get_executor()),
        peer_(std::move(peer)),
        family_(std::move(family)),
        outbox_(Outbox::create(family_->limits.queue_cap, family_->budget)) {}

  void start() {
    const auto& limits = family_->limits;
    ws_.set_option(websocket::stream_base::timeout{
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.handshake_timeout),
        websocket::stream_base::none(), false});
    ws_.read_message_max(limits.max_frame);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.async_accept([self = shared_from_this()](const error_code& error) { self->on_handshake(error); });
  }

  // Ends the connection through the end step; `send_close` asks for a Close
  // frame without status code (skipped while a message is being written or
  // when a closing handshake has begun). After a Close the socket lingers
  // briefly for the peer's answer, so that closing it does not reset the
  // connection before the peer read the frame.
  void end(bool send_close) {
    if (ended_) return;
    if (send_close && !handshaken_) {
      // Ended while the opening handshake runs: let it finish briefly, so
      // that a peer that gets its 101 also gets the Close.
      if (!handshake_cut_) {
        handshake_cut_ = true;
        linger_.expires_after(kLinger);
        linger_.async_wait([self = shared_from_this()](const error_code& error) {
          if (!error) self->end(false);
        });
      }
      return;
    }
    ended_ = true;
    outbox_->close();
    if (client_) unregister_client(*family_->context, *client_);
    family_->forget(shared_from_this());
    if (!send_close || !ws_.is_open()) return close_socket();
    linger_.expires_after(kLinger);
    linger_.async_wait([self = shared_from_this()](const error_code&) { self->close_socket(); });
    // A message being written goes out whole before the Close.
    if (writing_) {
      close_after_write_ = true;
      return;
    }
    send_close_frame();
  }

  void retest() {
    if (ended_ || !client_) return;
    if (family_->gate->allows(peer_)) return;
    core::logger(core::log_target::ws_api)
        .warn("Control API: {} is no longer an allowed sender — connection closed", family_->gate->peer_text(peer_));
    end(true);
  }

 private:
  void on_handshake(const error_code& error) {
    handshaken_ = true;
    if (ended_) return;
    if (error) return end(false);
    if (handshake_cut_) {
      linger_.cancel();
      return end(true);
    }
    client_ = register_client(*family_->context, outbox_);
    if (!client_) return end(true);  // the 11th client: Close with an empty payload
    std::weak_ptr<Session> weak = shared_from_this();
    std::weak_ptr<Family> family = family_;
    outbox_->set_waker([weak, family] {
      if (auto owner = family.lock()) {
        net::post(owner->io, [weak] {
          if (auto self = weak.lock()) self->drain();
        });
      }
    });
    read_next();
  }

  void read_next() {
    const auto& limits = family_->limits;
    // Beast checks each frame header against the message limit less what the
    // message already holds; keeping the limit at most one frame above what
    // was read enforces the frame limit too.
    ws_.read_message_max(std::min(limits.max_message, message_bytes_ + limits.max_frame));
    reading_ = true;
    ws_.async_read_some(buffer_, kReadChunk,
                        [self = shared_from_this()](const error_code& error, std::size_t bytes) {
                          self->on_read(error, bytes);
                        });
  }

  void on_read(const error_code& error, std::size_t bytes) {
    reading_ = false;
    if (ended_) return close_socket();  // the peer answered the Close, or left
    if (error) return end(false);
    message_bytes_ += bytes;
    if (ws_.is_message_done()) {
      message_bytes_ = 0;
      if (ws_.got_text()) {
        auto text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        // A large message leaves no large buffer behind.
        if (buffer_.capacity() > 4 * kReadChunk) buffer_.shrink_to_fit();
        family_->handler(family_->context, *client_, std::move(text));
        if (ended_) return;
      } else {
        buffer_.consume(buffer_.size());
      }
    }
    read_next();
  }

  void drain() {
    if (ended_) return;
    outbox_->take_wake();
    // An overflow ends the connection even while a write is pending: a peer
    // that stopped reading never lets that write finish.
    if (outbox_->overflowed()) return end(true);
    if (writing_) return;
    auto text = outbox_->pop();
    if (!text) return;
    writing_ = true;
    ws_.async_write(net::buffer(*text), [self = shared_from_this(), text](const error_code& error, std::size_t) {
      self->on_write(error);
    });
  }

  void on_write(const error_code& error) {
    writing_ = false;
    if (ended_) {
      if (close_after_write_ && !error) send_close_frame();
      close_after_write_ = false;
      return;
    }
    if (error) return end(false);
    drain();
  }

  // Written straight to the socket without waiting: a peer that does not
  // read does not hold the end step up.
  void send_close_frame() {
    auto& socket = beast::get_lowest_layer(ws_);
    error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(net::buffer(kBareClose), ignored);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    if (!reading_) drain_peer();
  }

  // Reads and drops what the peer still sends until it closes.
  void drain_peer() {
    beast::get_lowest_layer(ws_).async_read_some(
        net::buffer(scratch_), [self = shared_from_this()](const error_code& error, std::size_t) {
          if (error) return self->close_socket();
          self->drain_peer();
        });
  }

  void close_socket() {
    error_code ignored;
    linger_.cancel();
    beast::get_lowest_layer(ws_).close(ignored);
  }

  websocket::stream<tcp::socket> ws_;
  net::steady_timer linger_;
  std::array<char, 512> scratch_{};
  IpAddress peer_;
  std::shared_ptr<Family> family_;
  std::shared_ptr<Outbox> outbox_;
  beast::flat_buffer buffer_;
  std::size_t message_bytes_ = 0;
  std::optional<std::uint32_t> client_;
  bool handshaken_ = false;
  bool handshake_cut_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool close_after_write_ = false;
  bool ended_ = false;
};

bool is_exhaustion(const error_code& error) {
  const auto value = error.value();
  return error.category() == boost::system::system_category() &&
         (value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM);
}

void Family::accept_next() {
  acceptor.async_accept([self = shared_from_this()](const error_code& error, tcp::socket socket) {
    self->on_accept(error, std::move(socket));
  });
}

void Family::on_accept(const error_code& error, tcp::socket socket) {
  if (cancelled) return;
  if (error) {
    if (error == net::error::operation_aborted) return;
    if (is_exhaustion(error)) {
      // The same failure would come back at once: breathe first.
      pause.expires_after(kAcceptPause);
      pause.async_wait([self = shared_from_this()](const error_code& waited) {
        if (!waited && !self->cancelled) self->accept_next();
      });
      return;
    }
    return accept_next();
  }
  error_code peer_error;
  auto peer = socket.remote_endpoint(peer_error);
  if (!peer_error && gate->admit(peer.address())) {
    auto session = std::make_shared<Session>(std::move(socket), peer.address(), shared_from_this());
    sessions.insert(session);
    session->start();
  } else {
    error_code ignored;
    socket.close(ignored);
  }
  accept_next();
}

void Family::shutdown() {
  if (cancelled) return;
  cancelled = true;
  error_code ignored;
  acceptor.close(ignored);
  pause.cancel();
  open->closed();
  auto ending = std::vector<std::shared_ptr<Session>>(sessions.begin(), sessions.end());
  for (auto& session : ending) session->end(true);
}

void Family::retest_peers() {
  if (cancelled) return;
  auto open_sessions = std::vector<std::shared_ptr<Session>>(sessions.begin(), sessions.end());
  for (auto& session : open_sessions) session->retest();
}

void run_family(const std::shared_ptr<Family>& family) {
  try {
    family->io.run();
  } catch (...) {
    // A handler failed: the family ends; its sockets close with it.
  }
  family->sessions.clear();
  if (!family->cancelled) family->open->closed();
}

error_code open_listener(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error && endpoint.address().is_v6()) acceptor.set_option(net::ip::v6_only(true), error);
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(128, error);
  if (!error) acceptor.non_blocking(true, error);
  if (error) {
    error_code ignored;
    acceptor.close(ignored);
  }
  return error;
}

}  // namespace

struct ListenerSet::State {
  std::vector<std::shared_ptr<Family>> families;
  std::shared_ptr<OpenSockets> open;
  // The accept threads still running: each counts itself out once its
  // family's objects are gone, so a stopped server leaves nothing behind.
  std::shared_ptr<OpenSockets> threads;
  std::shared_ptr<void> watch;
  std::uint16_t port = 0;
  std::mutex mutex;
  bool cancelled = false;

  void cancel() {
    std::shared_ptr<void> released;
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      cancelled = true;
      released = std::move(watch);
    }
    for (auto& family : families) {
      net::post(family->io, [family] { family->shutdown(); });
    }
  }
};

ListenerSet::~ListenerSet() {
  state_->cancel();
  if (state_->threads) state_->threads->wait(kThreadEndWait);
}

void ListenerSet::cancel() { state_->cancel(); }

bool ListenerSet::wait_closed(std::chrono::milliseconds timeout) { return state_->open->wait(timeout); }

std::uint16_t ListenerSet::port() const { return state_->port; }

std::size_t ListenerSet::families() const { return state_->families.size(); }

core::Result<std::unique_ptr<ListenerSet>> start_listeners(std::uint16_t port, std::shared_ptr<ServerContext> context,
                                                           std::shared_ptr<PeerGate> gate, TextHandler handler,
                                                           const ServerLimits& limits) {
  auto state = std::make_shared<ListenerSet::State>();
  auto open = std::make_shared<OpenSockets>(2);
  auto budget = std::make_shared<OutboxBudget>(limits.total_queue_cap);
  auto make_family = [&] { return std::make_shared<Family>(context, gate, handler, limits, open, budget); };

  auto v4 = make_family();
  if (auto error = open_listener(v4->acceptor, tcp::endpoint(net::ip::address_v4::any(), port))) {
    return core::fail(error.message());
  }
  error_code ignored;
  state->port = v4->acceptor.local_endpoint(ignored).port();
  state->families.push_back(v4);

  auto v6 = make_family();
  if (!open_listener(v6->acceptor, tcp::endpoint(net::ip::address_v6::any(), state->port))) {
    state->families.push_back(v6);
  }
  state->open = std::make_shared<OpenSockets>(state->families.size());
  for (auto& family : state->families) family->open = state->open;

  const auto name = fmt::format("ws-accept-{}", state->port);
  state->threads = std::make_shared<OpenSockets>(state->families.size());
  for (std::size_t started = 0; started < state->families.size(); ++started) {
    auto family = state->families[started];
    family->accept_next();
    auto thread = core::start_detached(name, core::log_target::ws_api, [family, threads = state->threads]() mutable {
      run_family(family);
      family.reset();
      threads->closed();
    });
    if (!thread) {
      for (std::size_t unstarted = started; unstarted < state->families.size(); ++unstarted) {
        state->threads->closed();
      }
      state->families.resize(started + 1);  // the rest close with their objects
      state->cancel();
      return core::fail(thread.error());
    }
  }

  std::weak_ptr<ListenerSet::State> weak = state;
  auto watch = gate->watch([weak] {
    auto owner = weak.lock();
    if (!owner) return;
    for (auto& family : owner->families) {
      net::post(family->io, [family] { family->retest_peers(); });
    }
  });
  {
    std::lock_guard lock(state->mutex);
    state->watch = std::move(watch);
  }
  return std::make_unique<ListenerSet>(std::move(state));
}

}  // namespace keltro::remote
