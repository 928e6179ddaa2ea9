// The WebSocket layer of the Control API against real peers on loopback,
// with a text handler that echoes every message.

#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/log_capture.h"
#include "fake_gate.h"
#include "process_counts.h"
#include "remote/api/ws_server.h"
#include "ws_test_client.h"

namespace keltro::remote {
namespace {

using namespace std::chrono_literals;
using test::FakeGate;

// A running server for one test, which sends each text back to the client it came from. The gate
// is shared with the test, so that its rules can change while connections are open.
struct EchoServer {
  explicit EchoServer(ServerLimits limits = {}, std::shared_ptr<FakeGate> with_gate = std::make_shared<FakeGate>())
      : gate(std::move(with_gate)) {
    // Port 0 lets the system pick a free port, which port() then reports.
    auto started = start_listeners(
        0, context, gate,
        [](const std::shared_ptr<ServerContext>& server, std::uint32_t client, std::string text) {
          send_to_client(*server, client, std::move(text));
        },
        limits);
    EXPECT_TRUE(started) << started.error();
    listeners = std::move(*started);
  }
  ~EchoServer() {
    // Cancelling comes first, as the wait is for listeners that have been told to end; it lasts 5
    // seconds at most.
    listeners->cancel();
    listeners->wait_closed(5s);
  }
  std::uint16_t port() const { return listeners->port(); }

  std::shared_ptr<FakeGate> gate;
  // Declared before the listeners and so destroyed after them.
  std::shared_ptr<ServerContext> context = std::make_shared<ServerContext>("", nullptr, 10);
  std::unique_ptr<ListenerSet> listeners;
};

// The parameter is the loopback address the peers connect to, so each case runs over IPv4 and
// IPv6.
class WsServer : public ::testing::TestWithParam<std::string> {};

TEST_P(WsServer, PassesTheRawFrameConformanceCases) {
  EchoServer server;
  // One listener for each address family, both on the same port.
  ASSERT_EQ(server.listeners->families(), 2u);
  auto run = test::run_command(fmt::format("/usr/bin/python3 {}/ws_conformance.py {} {}", KELTRO_PEERS_DIR, GetParam(),
                                           server.port()));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Whatever the peers did, the server still serves.
  auto client = test::WsTestClient::connect(GetParam(), server.port());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->request("afterwards"), "afterwards");
}

INSTANTIATE_TEST_SUITE_P(Loopback, WsServer, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return info.param == "::1" ? "v6" : "v4"; });

TEST(WsServerPeers, RefusedPeerGetsNoByteAtAll) {
  // An empty set of allowed addresses refuses every peer.
  EchoServer server({}, std::make_shared<FakeGate>(std::set<std::string>{}));
  // A plain socket is used because the WebSocket client would only report a failed connect, not
  // whether bytes had come.
  int socket = test::tcp_connect("127.0.0.1", server.port());
  ASSERT_GE(socket, 0);
  const char request[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)::send(socket, request, sizeof request - 1, MSG_NOSIGNAL);
  bool ended = false;
  EXPECT_EQ(test::read_until_end(socket, 5s, &ended), "");
  // Tells a connection the server ended from one that merely stayed silent for 5 seconds, which
  // would also read as empty.
  EXPECT_TRUE(ended);
  ::close(socket);
  // The refused peer is counted as well: the gate was asked exactly once.
  EXPECT_EQ(server.gate->admitted(), 1);
}

TEST(WsServerPeers, RuleChangeClosesOnlyPeersNoLongerAllowed) {
  core::LogCapture logs;
  EchoServer server;
  auto v4 = test::WsTestClient::connect("127.0.0.1", server.port());
  auto v6 = test::WsTestClient::connect("::1", server.port());
  ASSERT_TRUE(v4 && v6);
  // A full round trip shows that this connection is being served before the rules change.
  ASSERT_EQ(v6->request("one"), "one");

  server.gate->set_allowed(std::set<std::string>{"127.0.0.1", "::1"});  // the same peers stay
  EXPECT_EQ(v6->request("two"), "two");

  server.gate->set_allowed(std::set<std::string>{"127.0.0.1"});
  EXPECT_TRUE(v6->wait_closed(5s));
  EXPECT_EQ(v6->close_code(), 0);  // a Close frame without status code
  EXPECT_EQ(v4->request("three"), "three");
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "keltro_core::ws_api",
                            "Control API: ::1 is no longer an allowed sender — connection closed"));
  EXPECT_TRUE(test::eventually([&] { return client_count(*server.context) == 1; }));
}

TEST(WsServerPeers, ClientThatStopsReadingIsEndedAtTheQueueCapWithoutHoldingPublishersUp) {
  struct Case {
    std::size_t cap;
    std::size_t message;
    int count;
    std::chrono::milliseconds pause;  // after the first push
  };
  // Small messages fill the socket buffers and then the queue; a message
  // larger than the socket buffers keeps its write pending while the queue
  // overflows behind it.
  for (auto [cap, message, count, pause] :
       {Case{4u << 20, 512u << 10, 200, 0ms}, Case{40u << 20, 16u << 20, 5, 200ms}}) {
    SCOPED_TRACE(message);
    ServerLimits limits;
    limits.queue_cap = cap;
    EchoServer server(limits);
    auto stalled = test::WsTestClient::connect("127.0.0.1", server.port());
    ASSERT_TRUE(stalled);
    // The handshake can finish on the client's side before the server has registered it, and the
    // next line needs an entry to read.
    ASSERT_TRUE(test::eventually([&] { return client_count(*server.context) == 1; }));
    const std::uint32_t id = server.context->registry.begin()->first;

    auto push = std::make_shared<const std::string>(message, 'p');
    send_to_client(*server.context, id, push);
    // Gives the first large message time to leave the queue and become the pending write.
    std::this_thread::sleep_for(pause);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i < count; ++i) send_to_client(*server.context, id, push);  // 80 or 100 MiB offered
    // Offering the messages must not wait for the peer, which reads nothing at all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(test::eventually([&] { return client_count(*server.context) == 0; }));

    auto other = test::WsTestClient::connect("127.0.0.1", server.port());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->request("fine"), "fine");
  }
}

TEST(WsServerPeers, ClientsOverTheirSharedBudgetLoseTheLongestQueueAndOthersAreServed) {
  ServerLimits limits;
  // The cap covers the queues of all clients together, 24 MiB here.
  limits.total_queue_cap = 24u << 20;
  EchoServer server(limits);
  std::vector<std::unique_ptr<test::WsTestClient>> stalled;
  for (int i = 0; i < 2; ++i) {
    stalled.push_back(test::WsTestClient::connect("127.0.0.1", server.port()));
    ASSERT_TRUE(stalled.back());
  }
  ASSERT_TRUE(test::eventually([&] { return client_count(*server.context) == 2; }));
  // Holding the outboxes themselves lets the test look at a queue even after its client has left
  // the registry.
  std::vector<std::pair<std::uint32_t, std::shared_ptr<Outbox>>> queues;
  {
    std::lock_guard lock(server.context->registry_mutex);
    for (auto& [id, entry] : server.context->registry) queues.emplace_back(id, entry.outbox);
  }
  // A first message larger than the socket buffers keeps each connection's
  // write pending, so that what follows stays queued.
  auto blocker = std::make_shared<const std::string>(20u << 20, 'b');
  for (auto& [id, outbox] : queues) {
    send_to_client(*server.context, id, blocker);
    // An empty queue means that the blocker has passed into the pending write, so its 20 MiB do
    // not count towards the budget below.
    ASSERT_TRUE(test::eventually([&outbox = outbox] { return outbox->queued() == 0; }));
  }

  auto mebibyte = std::make_shared<const std::string>(1u << 20, 'm');
  auto [first, first_queue] = queues[0];
  auto [second, second_queue] = queues[1];
  // 10 MiB for the first client and 14 MiB for the second fill the budget exactly, which is still
  // allowed.
  for (int i = 0; i < 10; ++i) send_to_client(*server.context, first, mebibyte);
  for (int i = 0; i < 14; ++i) send_to_client(*server.context, second, mebibyte);
  EXPECT_FALSE(second_queue->overflowed()) << "24 MiB queued is within the budget";
  send_to_client(*server.context, second, mebibyte);  // 25 MiB: the longest queue goes
  EXPECT_TRUE(second_queue->overflowed());
  EXPECT_FALSE(first_queue->overflowed());
  EXPECT_TRUE(test::eventually([&] { return client_count(*server.context) == 1; }));
  // Its bytes left the budget: the other client may now queue up to it.
  for (int i = 0; i < 14; ++i) send_to_client(*server.context, first, mebibyte);
  EXPECT_FALSE(first_queue->overflowed());
  // The 10 MiB from before and the 14 MiB just added reach the full budget with this client alone.
  EXPECT_EQ(first_queue->queued(), 24u << 20);

  auto reader = test::WsTestClient::connect("127.0.0.1", server.port());
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->request("still served"), "still served");
  // A reply of 12 bytes is enough to exceed the budget, yet the client with the longest queue pays
  // for it, not the one that was just sent to.
  EXPECT_TRUE(first_queue->overflowed()) << "the reader's reply took the budget over: the longest queue went";
}

TEST(WsServerPeers, SilentConnectionIsDroppedAtTheHandshakeLimit) {
  ServerLimits limits;
  // Shortened so that the test need not wait for the usual limit; the 10 seconds below only bound
  // a failing run.
  limits.handshake_timeout = 300ms;
  EchoServer server(limits);
  int socket = test::tcp_connect("127.0.0.1", server.port());
  ASSERT_GE(socket, 0);
  bool ended = false;
  test::read_until_end(socket, 10s, &ended);
  EXPECT_TRUE(ended);
  ::close(socket);
}

TEST(WsServerPeers, ConnectionBurstLeavesNoDescriptorOrThreadBehind) {
  // Both counts are taken before the server exists, and the block below ends the server and the
  // client before they are compared.
  const auto descriptors = test::open_descriptors();
  const auto threads = test::thread_count();
  {
    EchoServer server;
    std::vector<std::thread> senders;
    for (int sender = 0; sender < 4; ++sender) {
      senders.emplace_back([&, sender] {
        // Four threads with 250 attempts each make 1000 connections, half over IPv4 and half over
        // IPv6. Every third attempt, 84 in each thread, leaves an unfinished handshake behind; the
        // others close without a byte.
        for (int i = 0; i < 250; ++i) {
          int socket = test::tcp_connect(sender % 2 ? "::1" : "127.0.0.1", server.port());
          // A refused connect is no failure here, since the test is about what remains afterwards.
          if (socket < 0) continue;
          if (i % 3 == 0) {
            const char partial[] = "GET / HTTP/1.1\r\nUpgrade: websocket\r\n";
            (void)::send(socket, partial, sizeof partial - 1, MSG_NOSIGNAL);
          }
          ::close(socket);
        }
      });
    }
    for (auto& sender : senders) sender.join();
    auto client = test::WsTestClient::connect("127.0.0.1", server.port());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->request("after the burst"), "after the burst");
    // Two accept threads remain, one for each address family.
    EXPECT_TRUE(test::eventually(
        [&] { return test::threads_named(fmt::format("ws-accept-{}", server.port())) == 2; }));
  }
  // Polled rather than checked once, as threads and descriptors may take a moment to disappear.
  EXPECT_TRUE(test::eventually([&] { return test::thread_count() == threads; }));
  EXPECT_TRUE(test::eventually([&] { return test::open_descriptors() == descriptors; }));
}

}  // namespace
}  // namespace keltro::remote
