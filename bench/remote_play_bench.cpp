// A remote PLAY from the datagram to the sound, inside the process on the
// monotonic clock: the real UDP listener, the real hub with a board session
// and the playout on the virtual host (manual clock), the cart's head
// pre-loaded. Each round measures
//   us_send_to_handler     sendto() until the hub's UDP handler is entered
//                          (loopback, the listener's wake-up, allow list, parse)
//   us_hub                 handler entered until PlayoutState::cart_play runs
//                          (look-ups, the remote start guard, the event, the
//                          "remote-play" thread): the hub's own share, and the
//                          benchmark's manual time
//   us_hub_on_listener     of that, the time on the listener's thread (the
//                          rest is the "remote-play" thread's creation and
//                          its first moment on a processor)
//   us_cart_play_to_sound  cart_play running until the first non-zero sample
//                          is rendered
//   us_handler_to_sound    handler entered until the first non-zero sample
// next to the cost of a bare thread start on the same machine
// (BM_ThreadStartBaseline), which the "remote-play" thread pays.
// Report the medians over the repetitions:
//   build/bench/remote_play_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "audio/testing/virtual_host.h"
#include "bench_stats.h"
#include "bench_support.h"
#include "core/board/board_session.h"
#include "core/board/save_requests.h"
#include "playout/playout_state.h"
#include "remote/allow/allow_list.h"
#include "remote/hub/control_hub.h"
#include "remote/udp/udp_server.h"
#include "remote/udp_peer.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace keltro::remote {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Rig {
  bench::BenchFolder folder{bench::BenchFolder::DataFolder::yes};
  std::string tone;
  std::shared_ptr<audio::VirtualHost> host = std::make_shared<audio::VirtualHost>(audio::VirtualClock::Manual);
  std::shared_ptr<playout::PlayoutState> state;
  std::shared_ptr<core::BoardSession> session;
  std::shared_ptr<ControlHub> hub;
  playout::PlayoutEventSink sink;
  std::unique_ptr<UdpServer> listener;
  std::atomic<std::int64_t> handler_at{0};
  std::atomic<std::int64_t> handler_done_at{0};
  long wiring_refs = 0;

  Rig() {
    const auto dir = folder.root() / "Pendrawick" / "Quorvalen" / "Keltro";
    std::filesystem::create_directories(dir);
    // The hub's own listener stays off: the bench runs one that stamps the
    // handler's entry and then hands the command to the hub.
    test::write_text(dir / "settings.json", R"({"udp": {"port": 0, "enabled": false}})");
    tone = (folder.root() / "tone.wav").string();
    test::write_tone_wav(tone, test::Tone{.seconds = 30.0});
    test::write_text(dir / "library.json", nlohmann::json{{"columns", {{{"id", "L1"}, {"name", "Jingles"}}}},
                                                          {"cards",
                                                           {{{"id", "c1"}, {"label", "Jingle"}, {"column", "L1"},
                                                             {"artist", ""}, {"filePath", tone},
                                                             {"durationMs", 30000}, {"position", 1000}}}}}
                                               .dump());
    host->add_device(audio::stereo_device("card", "Card"));
    host->set_default("card");
    state = playout::PlayoutState::create(host);
    session = core::session_new(core::save_request_channel().first);
    if (!session->load_session_board()) throw std::runtime_error("no board");
    hub = ControlHub::create(session);
    std::weak_ptr<ControlHub> weak = hub;
    auto board_sink = core::make_board_event_sink([weak](core::BoardEvent event) {
      if (auto alive = weak.lock()) alive->on_state_event(event);
    });
    sink = playout::make_playout_event_sink([weak](playout::PlayoutEvent event) {
      if (auto alive = weak.lock()) alive->on_playout_event(event);
    });
    ControlHub::wire(hub, state, board_sink, sink, nullptr);
    wiring_refs = hub->wiring().use_count();

    auto handler = std::make_shared<const std::function<void(const UdpCommand&)>>([this](const UdpCommand& command) {
      handler_at = Clock::now().time_since_epoch().count();
      hub->on_udp_command(command);
      handler_done_at = Clock::now().time_since_epoch().count();
    });
    auto socket = bind_udp(0);
    if (!socket) throw std::runtime_error("no UDP socket");
    auto spawned = spawn_udp_listener(*socket, AllowList::create({}), handler);
    if (!spawned) throw std::runtime_error(spawned.error());
    listener = std::move(*spawned);
  }
  ~Rig() {
    listener.reset();
    (void)state->cart_stop_all(nullptr);
  }

  // Stopped, its remote start forgotten (the stop's status reached the hub),
  // no "remote-play" thread left, and its head pre-loaded again.
  void ready() {
    (void)state->cart_stop("c1", sink);
    while (state->is_cart_busy("c1") || hub->wiring().use_count() != wiring_refs) {
      std::this_thread::sleep_for(100us);
    }
    if (auto loaded = state->preload_track("L1", tone, sink); !loaded) throw std::runtime_error(loaded.error());
    host->render("card", 480);
    host->clear_captured("card");
  }

  bool heard() {
    host->render("card", 480);
    const auto samples = host->captured("card");
    host->clear_captured("card");
    for (float s : samples) {
      if (s != 0.0f) return true;
    }
    return false;
  }
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_RemotePlayToSound(benchmark::State& bench) {
  Rig rig;
  test::UdpSender sender(rig.listener->port());
  double send_to_handler = 0, in_handler = 0, hub_share = 0, play_to_sound = 0, handler_to_sound = 0;
  for (auto _ : bench) {
    rig.ready();
    rig.handler_at = 0;
    rig.handler_done_at = 0;
    const auto sent = Clock::now();
    sender.send("PLAYA");
    // Polled with short pauses: a tight poll would contend for the very
    // lock the start takes first, and measure that contention.
    while (!rig.state->is_cart_busy("c1")) std::this_thread::sleep_for(20us);
    const auto called = Clock::now();
    while (!rig.heard()) {
    }
    const auto sounded = Clock::now();
    while (rig.handler_done_at.load() == 0) std::this_thread::yield();
    const Clock::time_point handled{Clock::duration(rig.handler_at.load())};
    const Clock::time_point returned{Clock::duration(rig.handler_done_at.load())};
    in_handler += micros(returned - handled);
    send_to_handler += micros(handled - sent);
    hub_share += micros(called - handled);
    play_to_sound += micros(sounded - called);
    handler_to_sound += micros(sounded - handled);
    bench.SetIterationTime(std::chrono::duration<double>(called - handled).count());
  }
  using benchmark::Counter;
  bench.counters["us_send_to_handler"] = Counter(send_to_handler, Counter::kAvgIterations);
  bench.counters["us_hub"] = Counter(hub_share, Counter::kAvgIterations);
  bench.counters["us_hub_on_listener"] = Counter(in_handler, Counter::kAvgIterations);
  bench.counters["us_cart_play_to_sound"] = Counter(play_to_sound, Counter::kAvgIterations);
  bench.counters["us_handler_to_sound"] = Counter(handler_to_sound, Counter::kAvgIterations);
  bench.SetLabel("load " + keltro::bench::load_average());
}
BENCHMARK(BM_RemotePlayToSound)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// The floor under us_hub: a bare std::thread from its creation to its first
// instruction (us_first_instruction, the manual time), and the creating
// thread's own wait for the constructor (us_constructor).
void BM_ThreadStartBaseline(benchmark::State& bench) {
  double constructor = 0, first = 0;
  for (auto _ : bench) {
    std::atomic<std::int64_t> entered{0};
    const auto created = Clock::now();
    std::thread([&entered] { entered = Clock::now().time_since_epoch().count(); }).detach();
    const auto returned = Clock::now();
    while (entered.load() == 0) std::this_thread::yield();
    const Clock::time_point ran{Clock::duration(entered.load())};
    constructor += micros(returned - created);
    first += micros(ran - created);
    bench.SetIterationTime(std::chrono::duration<double>(ran - created).count());
    std::this_thread::sleep_for(1ms);  // the thread has ended
  }
  using benchmark::Counter;
  bench.counters["us_constructor"] = Counter(constructor, Counter::kAvgIterations);
  bench.counters["us_first_instruction"] = Counter(first, Counter::kAvgIterations);
  bench.SetLabel("load " + keltro::bench::load_average());
}
BENCHMARK(BM_ThreadStartBaseline)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace keltro::remote
