// The UDP listener's throughput for allowed and refused senders, and how soon
// a PLAY gets through after a flood of oversize datagrams.
//   build/bench/udp_listener_bench

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "remote/allow/this_computer.h"
#include "remote/udp/udp_server.h"

namespace keltro::remote {
namespace {

using Clock = std::chrono::steady_clock;

class Sender {
 public:
  Sender(const char* source, std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    (void)::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof(from));
    target_.sin_family = AF_INET;
    target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target_.sin_port = htons(port);
  }
  ~Sender() { ::close(fd_); }
  void send(const std::string& bytes) const {
    (void)::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target_), sizeof(target_));
  }

 private:
  int fd_;
  sockaddr_in target_{};
};

struct Listener {
  std::atomic<std::uint64_t> handled{0};
  std::atomic<std::int64_t> last_at{0};
  std::unique_ptr<UdpServer> server;

  explicit Listener(std::shared_ptr<AllowList> allow) {
    auto handler = std::make_shared<const std::function<void(const UdpCommand&)>>([this](const UdpCommand&) {
      last_at.store(Clock::now().time_since_epoch().count());
      handled.fetch_add(1);
    });
    server = std::move(*spawn_udp_listener(*bind_udp(0), std::move(allow), handler));
  }
  void wait_for(std::uint64_t count) const {
    while (handled.load() < count) std::this_thread::yield();
  }
};

constexpr int kBatch = 128;  // well inside the socket's receive buffer

void BM_AllowedDatagrams(benchmark::State& state) {
  Listener listener(AllowList::create({}));
  Sender sender("127.0.0.1", listener.server->port());
  std::uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) sender.send("PLAYA");
    sent += kBatch;
    listener.wait_for(sent);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_AllowedDatagrams)->UseRealTime();

// Refused senders pay the rule scan and the this-computer test of a foreign
// address; one allowed marker per batch tells when the batch is through.
void BM_RefusedDatagrams(benchmark::State& state) {
  const auto foreign = boost::asio::ip::make_address("203.0.113.9");
  auto allow = AllowList::create({"10.*", "192.168.1.?", "fe80::*"}, core::system_clock(), [&](const IpAddress& a) {
    return a == boost::asio::ip::make_address("127.0.0.1") || is_this_computer(foreign);
  });
  Listener listener(allow);
  Sender refused("127.0.0.2", listener.server->port());
  Sender marker("127.0.0.1", listener.server->port());
  std::uint64_t batches = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) refused.send("PLAYA");
    marker.send("PLAYB");
    listener.wait_for(++batches);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(batches * kBatch));
}
BENCHMARK(BM_RefusedDatagrams)->UseRealTime();

// 10,000 datagrams of 300 bytes, then a PLAY: the time from the flood's end
// to the PLAY reaching the handler (counter "ms_after_flood"). The flood
// overfills the socket's receive buffer, where the system drops what does
// not fit, the PLAY too; so the PLAY is repeated every millisecond until one
// gets through.
void BM_PlayAfterOversizeFlood(benchmark::State& state) {
  Listener listener(AllowList::create({}));
  Sender sender("127.0.0.1", listener.server->port());
  const std::string oversize(300, 'x');
  double total_ms = 0;
  std::uint64_t rounds = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) sender.send(oversize);
    auto flood_end = Clock::now();
    ++rounds;
    while (listener.handled.load() < rounds) {
      sender.send("PLAYA");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // repeats handled before the next round
    rounds = listener.handled.load();
    total_ms += std::chrono::duration<double, std::milli>(Clock::duration(listener.last_at.load()) -
                                                         flood_end.time_since_epoch())
                    .count();
  }
  state.counters["ms_after_flood"] = total_ms / static_cast<double>(rounds);
}
BENCHMARK(BM_PlayAfterOversizeFlood)->UseRealTime()->Iterations(20);

}  // namespace
}  // namespace keltro::remote
