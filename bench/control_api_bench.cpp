// The Control API on loopback: request/reply round trips (echo, get, fader
// set) next to a bare Beast echo server, ten clients at once, an 8 MiB
// library pushed to ten subscribers next to its serialisation alone, and the
// memory held for clients that stop reading.
//
// The one benchmark file that includes Beast (for the bare echo server).

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "core/board/board.h"
#include "core/board/board_json.h"
#include "core/board/board_text.h"
#include "core/platform/json_writer.h"
#include "fake_gate.h"
#include "remote/api/control_api.h"
#include "remote/api/ws_server.h"
#include "support/board_cards.h"
#include "ws_test_client.h"
#include "support/board_value.h"

namespace keltro::remote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

constexpr int kRoundTrips = 20'000;

// A thread-per-connection echo server on plain Beast, the floor our server's
// round trip is measured against.
class BareBeastEcho {
 public:
  BareBeastEcho() : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        net::ip::tcp::socket socket(io_);
        boost::system::error_code error;
        acceptor_.accept(socket, error);
        if (error || stopping_) return;
        sessions_.emplace_back([socket = std::move(socket)]() mutable { serve(std::move(socket)); });
      }
    });
  }
  ~BareBeastEcho() {
    stopping_ = true;
    // Wake the accept with one last connection.
    net::io_context wake;
    net::ip::tcp::socket poke(wake);
    boost::system::error_code ignored;
    poke.connect({net::ip::make_address("127.0.0.1"), port()}, ignored);
    thread_.join();
    for (auto& session : sessions_) session.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  static void serve(net::ip::tcp::socket socket) {
    websocket::stream<net::ip::tcp::socket> ws(std::move(socket));
    boost::system::error_code error;
    ws.read_message_max(64 * 1024 * 1024);
    ws.auto_fragment(false);
    ws.accept(error);
    boost::beast::flat_buffer buffer;
    while (!error) {
      ws.read(buffer, error);
      if (error) break;
      ws.text(true);
      ws.write(buffer.data(), error);
      buffer.consume(buffer.size());
    }
  }

  net::io_context io_;
  net::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> sessions_;  // joined after the accept thread ended
  std::thread thread_;
};

// Our server's listeners with a handler that echoes every message.
struct ApiEcho {
  ApiEcho() {
    auto started = start_listeners(
        0, context, std::make_shared<test::FakeGate>(),
        [](const std::shared_ptr<ServerContext>& server, std::uint32_t client, std::string text) {
          send_to_client(*server, client, std::move(text));
        },
        {});
    if (!started) std::abort();
    listeners = std::move(*started);
  }
  ~ApiEcho() {
    listeners->cancel();
    listeners->wait_closed(5s);
  }
  std::uint16_t port() const { return listeners->port(); }

  std::shared_ptr<ServerContext> context = std::make_shared<ServerContext>("", nullptr, 10);
  std::unique_ptr<ListenerSet> listeners;
};

// The full Control API with a fader tree, a fader sink that takes writes at
// once, and an authenticated client.
struct FullApi {
  FullApi() {
    api.set_fader_sink([](std::uint32_t, const FaderCommand&) {});
    if (!api.start(0, "bench-token")) std::abort();
    FaderRows rows(1);
    rows[0].carts = 3;
    rows[0].label = "Jingles";
    rows[0].meter = {-160.0, -160.0};
    rows[0].sel = 2;
    api.publish_fader_rows(std::move(rows));
  }
  std::unique_ptr<test::WsTestClient> client(bool authenticate) {
    auto made = test::WsTestClient::connect("127.0.0.1", *api.port());
    if (!made) std::abort();
    if (authenticate && !made->request(R"({"method":"auth","token":"bench-token"})")) std::abort();
    return made;
  }
  ControlApi api{std::make_shared<test::FakeGate>()};
};

double percentile_us(std::vector<double>& samples, double fraction) {
  if (samples.empty()) return 0;
  auto at = samples.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), at, samples.end());
  return *at;
}

// Times every round trip of `request` (a function of the iteration number).
template <class Request>
void time_round_trips(benchmark::State& state, test::WsTestClient& client, Request request) {
  std::vector<double> samples;
  samples.reserve(kRoundTrips);
  std::size_t n = 0;
  for (auto _ : state) {
    const std::string text = request(n++);
    const auto start = Clock::now();
    auto reply = client.request(text);
    const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!reply) {
      state.SkipWithError("no reply");
      return;
    }
    benchmark::DoNotOptimize(reply);
    samples.push_back(took);
  }
  state.counters["p50_us"] = percentile_us(samples, 0.50);
  state.counters["p99_us"] = percentile_us(samples, 0.99);
}

const std::string kEchoText = R"({"method":"get","path":"/general/_api_version","msgID":1})";

void BM_EchoRoundTrip_BareBeast(benchmark::State& state) {
  BareBeastEcho server;
  auto client = test::WsTestClient::connect("127.0.0.1", server.port());
  if (!client) return state.SkipWithError("connect failed");
  time_round_trips(state, *client, [](std::size_t) { return kEchoText; });
}
BENCHMARK(BM_EchoRoundTrip_BareBeast)->Iterations(kRoundTrips)->Unit(benchmark::kMicrosecond);

void BM_EchoRoundTrip_ControlApi(benchmark::State& state) {
  ApiEcho server;
  auto client = test::WsTestClient::connect("127.0.0.1", server.port());
  if (!client) return state.SkipWithError("connect failed");
  time_round_trips(state, *client, [](std::size_t) { return kEchoText; });
}
BENCHMARK(BM_EchoRoundTrip_ControlApi)->Iterations(kRoundTrips)->Unit(benchmark::kMicrosecond);

void BM_GetGeneral(benchmark::State& state) {
  FullApi server;
  auto client = server.client(false);
  time_round_trips(state, *client, [](std::size_t) { return std::string(R"({"method":"get","path":"/general","msgID":1})"); });
}
BENCHMARK(BM_GetGeneral)->Iterations(kRoundTrips)->Unit(benchmark::kMicrosecond);

void BM_FaderSet(benchmark::State& state) {
  FullApi server;
  auto client = server.client(true);
  time_round_trips(state, *client, [](std::size_t n) {
    return R"({"method":"set","path":"/audio/mixers/0/faders/1/fader","msgID":1,"payload":-)" +
           std::to_string(n % 60) + "}";
  });
}
BENCHMARK(BM_FaderSet)->Iterations(kRoundTrips)->Unit(benchmark::kMicrosecond);

// Ten clients on 127.0.0.1, each sending its requests one after the other.
void BM_TenClientsEcho(benchmark::State& state) {
  constexpr int kClients = 10;
  constexpr int kPerClient = 2'000;
  ApiEcho server;
  std::vector<std::unique_ptr<test::WsTestClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(test::WsTestClient::connect("127.0.0.1", server.port()));
    if (!clients.back()) return state.SkipWithError("connect failed");
  }
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (auto& client : clients) {
      threads.emplace_back([&client, &failures] {
        for (int i = 0; i < kPerClient; ++i) {
          if (!client->request(kEchoText)) ++failures;
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  if (failures) state.SkipWithError("a request went unanswered");
  state.counters["messages_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kClients * kPerClient, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TenClientsEcho)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library's text written straight from the board, as a push writes it
// (a fresh snapshot, whose first reader writes it whole).
void BM_LibrarySerialiseAlone(benchmark::State& state) {
  const auto board = test::eight_mebibyte_board(0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const core::BoardSnapshot snapshot(board);
    state.ResumeTiming();
    auto text = core::library_compact_text(snapshot);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["library_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_LibrarySerialiseAlone)->Iterations(10)->Unit(benchmark::kMillisecond);

// The same text through a JSON value tree first.
void BM_LibrarySerialiseThroughValueTree(benchmark::State& state) {
  const auto board = test::eight_mebibyte_board(0);
  for (auto _ : state) {
    auto text = core::json_text(*core::board_to_value(board));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_LibrarySerialiseThroughValueTree)->Iterations(10)->Unit(benchmark::kMillisecond);

// From publish_library to the last byte of the push received by the last
// of ten subscribers.
void BM_LibraryPushToTenSubscribers(benchmark::State& state) {
  const core::Board boards[] = {test::eight_mebibyte_board(0), test::eight_mebibyte_board(1)};
  FullApi server;
  std::vector<std::unique_ptr<test::WsTestClient>> subscribers;
  for (int i = 0; i < 10; ++i) {
    subscribers.push_back(server.client(false));
    if (!subscribers.back()->request(R"({"method":"subscribe","path":"/keltro/library"})")) {
      return state.SkipWithError("subscribe failed");
    }
  }
  int published = 0;
  for (auto _ : state) {
    std::atomic<int> missing{0};
    std::vector<std::thread> receivers;
    std::atomic<int> ready{0};
    for (auto& subscriber : subscribers) {
      receivers.emplace_back([&] {
        ++ready;
        if (!subscriber->receive(30s)) ++missing;
      });
    }
    while (ready < 10) std::this_thread::yield();
    const auto start = Clock::now();
    server.api.publish_library(boards[published++ % 2], true);
    for (auto& receiver : receivers) receiver.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (missing) return state.SkipWithError("a subscriber got no push");
  }
}
BENCHMARK(BM_LibraryPushToTenSubscribers)->Iterations(10)->Unit(benchmark::kMillisecond)->UseManualTime();

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// A subscriber that never reads while twenty 8 MiB libraries are published:
// its queue is capped (64 MiB), the connection ends when the cap would be
// passed, and the memory held is the cap plus a constant at most. Argument 0
// publishes with no subscriber at all: the constant (the library snapshots
// and their transient trees).
void BM_StalledClientMemory(benchmark::State& state) {
  const bool with_stalled = state.range(0) != 0;
  const core::Board boards[] = {test::eight_mebibyte_board(0), test::eight_mebibyte_board(1)};
  for (auto _ : state) {
    FullApi server;
    std::unique_ptr<test::WsTestClient> stalled;
    if (with_stalled) {
      stalled = server.client(false);
      if (!stalled->request(R"({"method":"subscribe","path":"/keltro/library"})")) {
        return state.SkipWithError("subscribe failed");
      }
    }
    server.api.publish_library(boards[1], true);  // the snapshot every later publish replaces
    ::malloc_trim(0);
    const double before = resident_mib();
    double peak = before;
    for (int i = 0; i < 20; ++i) {
      server.api.publish_library(boards[i % 2], true);
      peak = std::max(peak, resident_mib());
    }
    std::this_thread::sleep_for(500ms);  // let the connection end and release its queue
    peak = std::max(peak, resident_mib());
    state.counters["clients_left"] = static_cast<double>(client_count(*server.api.running_context()));
    ::malloc_trim(0);
    state.counters["peak_growth_MiB"] = peak - before;
    state.counters["held_after_MiB"] = resident_mib() - before;
    state.counters["cap_MiB"] = 64;
    // A healthy client is still served.
    if (!server.client(false)->request(kEchoText)) state.SkipWithError("server stopped answering");
  }
}
BENCHMARK(BM_StalledClientMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Ten clients that each ask for the 8 MiB library twenty times and never
// read the replies: the per-client cap (64 MiB) would let them hold 640 MiB
// together; the shared budget (256 MiB) cuts the longest queue instead. Once
// they have gone, the freed queues are given back to the system without the
// bench's help (no malloc_trim of its own after the start).
void BM_TenNonReadingClientsMemory(benchmark::State& state) {
  for (auto _ : state) {
    FullApi server;
    server.api.publish_library(test::eight_mebibyte_board(0), true);
    ::malloc_trim(0);
    const double before = resident_mib();
    double peak = before;
    {
      std::vector<std::unique_ptr<test::WsTestClient>> clients;
      for (int i = 0; i < 10; ++i) clients.push_back(server.client(false));
      const std::string ask = R"({"method":"get","path":"/keltro/library","msgID":1})";
      for (int round = 0; round < 20; ++round) {
        for (auto& client : clients) {
          if (!client->closed()) (void)client->send(ask);
        }
        peak = std::max(peak, resident_mib());
      }
      // Until the replies stop changing the process's size for a second
      // (every request answered into a queue, or its client cut).
      const auto until = Clock::now() + 30s;
      double last = resident_mib();
      int steady = 0;
      while (Clock::now() < until && steady < 10) {
        std::this_thread::sleep_for(100ms);
        const double now = resident_mib();
        peak = std::max(peak, now);
        steady = std::abs(now - last) < 1.0 ? steady + 1 : 0;
        last = now;
      }
      state.counters["clients_cut"] =
          static_cast<double>(10 - client_count(*server.api.running_context()));
    }
    std::this_thread::sleep_for(2s);  // the connections end and free their queues
    state.counters["peak_growth_MiB"] = peak - before;
    state.counters["held_after_MiB"] = resident_mib() - before;
    state.counters["budget_MiB"] = 256;
    if (!server.client(false)->request(kEchoText)) state.SkipWithError("server stopped answering");
  }
}
BENCHMARK(BM_TenNonReadingClientsMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace keltro::remote
