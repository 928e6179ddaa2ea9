// One status pump pass over 16 and over 256 playing carts, through a sink that
// turns each event into the JSON text the front-end receives.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <string>

#include "app/events/event_payloads.h"
#include "audio/testing/virtual_host.h"
#include "playout/playout_state.h"

namespace keltro::playout {
namespace {

namespace fs = std::filesystem;

// Builds a playout state on a manually clocked virtual host, starts the carts on one generated
// tone, then times report_status over them. Each event goes to a sink that builds its name and
// payload and adds up their sizes, so the timing includes the serialisation. The board is set up
// before the timed loop and outlives it.
struct Board {
  fs::path folder;
  std::shared_ptr<audio::VirtualHost> host = std::make_shared<audio::VirtualHost>(audio::VirtualClock::Manual);
  std::shared_ptr<PlayoutState> state;

  explicit Board(int carts) {
    folder = fs::temp_directory_path() / ("keltro-pump-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ::setenv("ProgramData", folder.c_str(), 1);
    const std::string tone = (folder / "tone.wav").string();
    const std::string make = "sox -q -n -r 48000 -c 2 -b 16 '" + tone + "' synth 10 sine 440 vol 0.5";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("sox failed");
    host->add_device(audio::stereo_device("card", "Card"));
    host->set_default("card");
    state = PlayoutState::create(host);
    for (int i = 0; i < carts; ++i) {
      // Carts share 16 lists: 16 carts give one per list, 256 give 16 per list.
      const std::string list = "L" + std::to_string(i % 16);
      auto played = state->cart_play("cart-" + std::to_string(i), list, tone, 10000, nullptr);
      if (!played) throw std::runtime_error(played.error());
    }
  }
  ~Board() {
    // The state is dropped first, while its folder still exists; the error code keeps a failed
    // removal from throwing out of the destructor.
    state.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

void PumpPass(benchmark::State& bench) {
  const int carts = static_cast<int>(bench.range(0));
  Board board(carts);
  std::size_t bytes = 0;
  auto sink = make_playout_event_sink([&](PlayoutEvent event) {
    bytes += event_name(event).size() + app::playout_event_payload(event).size();
  });
  for (auto _ : bench) {
    board.state->report_status(sink);
  }
  benchmark::DoNotOptimize(bytes);
  // Computed as one event per cart and pass, not counted in the sink: 256 carts over 1,000 passes
  // make 256,000, divided by the measured time.
  bench.counters["events"] = benchmark::Counter(static_cast<double>(carts) * bench.iterations(),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(PumpPass)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace keltro::playout
