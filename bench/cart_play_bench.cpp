// cart_play to the first non-zero sample on a virtual card (manual clock),
// from a pre-loaded head and cold (decoding the first 7 s).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <string>

#include "audio/testing/virtual_host.h"
#include "playout/playout_state.h"

namespace keltro::playout {
namespace {

namespace fs = std::filesystem;

// Times a cart from the play call to its first audible sample, with the track's head either
// pre-loaded or dropped beforehand. One rig per benchmark run holds a temporary folder, a
// generated tone, a virtual card and a playout with engine L1. Each iteration resets cart and head
// off the clock, then plays and renders until sound appears.
struct Bench {
  fs::path folder;
  std::string tone;
  std::shared_ptr<audio::VirtualHost> host = std::make_shared<audio::VirtualHost>(audio::VirtualClock::Manual);
  std::shared_ptr<PlayoutState> state;

  explicit Bench(int file_rate) {
    folder = fs::temp_directory_path() / ("keltro-play-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ::setenv("ProgramData", folder.c_str(), 1);
    tone = (folder / "tone.wav").string();
    // The 30 s of tone match the 30000 ms that play_until_heard passes as the duration.
    const std::string make = "sox -q -n -r " + std::to_string(file_rate) + " -c 2 -b 16 '" + tone +
                             "' synth 30 sine 440 vol 0.5";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("sox failed");
    host->add_device(audio::stereo_device("card", "Card"));
    host->set_default("card");
    state = PlayoutState::create(host);
    if (!state->list_engine("L1", nullptr)) throw std::runtime_error("no engine");
  }
  ~Bench() {
    state.reset();
    // With an error code, remove_all reports a filesystem error instead of throwing, which would
    // terminate the program from a destructor.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Plays and renders one 10 ms period at a time until a sample is heard.
  void play_until_heard() {
    if (auto played = state->cart_play("c1", "L1", tone, 30000, nullptr); !played) {
      throw std::runtime_error(played.error());
    }
    for (;;) {
      // Emptied each round so that the scan below sees only the period just rendered.
      host->clear_captured("card");
      host->render("card", 480);
      for (float s : host->captured("card")) {
        if (s != 0.0f) return;
      }
    }
  }
};

void PlayToFirstSample(benchmark::State& bench) {
  const bool preloaded = bench.range(0) != 0;
  Bench b(static_cast<int>(bench.range(1)));
  for (auto _ : bench) {
    bench.PauseTiming();
    (void)b.state->cart_stop("c1", nullptr);
    if (preloaded) {
      (void)b.state->preload_track("L1", b.tone, nullptr);
    } else {
      (void)b.state->drop_preloaded_tracks({b.tone});
    }
    bench.ResumeTiming();
    b.play_until_heard();
  }
}
// Each pair fills range(0) and range(1): {0, 44100} drops the head and plays a 44.1 kHz file.
BENCHMARK(PlayToFirstSample)
    ->ArgNames({"preloaded", "file_rate"})
    ->Args({1, 48000})
    ->Args({0, 48000})
    ->Args({1, 44100})
    ->Args({0, 44100})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keltro::playout
