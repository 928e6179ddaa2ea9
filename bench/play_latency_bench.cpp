// Time from AudioEngine::play to the first non-zero sample rendered, on the
// virtual host with the manual clock, with a pre-loaded head (48 kHz and
// 44.1 kHz WAV); and stop to silence. Cold plays, next to FFmpeg's own
// decode of the same head, are in cold_play_bench.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "audio/decode/autocue.h"
#include "audio/playback/engine.h"
#include "audio/testing/virtual_host.h"
#include "virtual_card_rig.h"
#include "support/wav_writer.h"

namespace {

using namespace keltro;
constexpr std::size_t kPeriod = 480;  // 10 ms at 48000 Hz

struct Fixtures {
  std::filesystem::path dir;
  std::map<std::string, std::string> files;

  Fixtures() {
    dir = std::filesystem::temp_directory_path() / ("keltro-play-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (std::uint32_t rate : {48000u, 44100u}) {
      // A tone that starts at full level at once (cosine phase is not needed:
      // the second sample of a sine is already non-zero).
      auto samples = test::sine_wave(rate * 12, 2, 1000.0, rate, 0.5f);
      const auto name = rate == 48000 ? "wav" : "wav44k";
      const auto path = dir / (std::string(name) + ".wav");
      test::write_wav(path, test::WavFormat{rate, 2, test::WavSample::i16}, samples);
      files[name] = path.string();
    }
  }
  ~Fixtures() { std::filesystem::remove_all(dir); }
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

struct Rig : bench::VirtualCardRig {

  // Renders periods until a non-zero sample comes; answers the periods.
  std::size_t render_until_sound() {
    for (std::size_t periods = 1; periods <= 100; ++periods) {
      host->clear_captured("card");
      host->render("card", kPeriod);
      for (float s : host->captured("card")) {
        if (s != 0.0f) return periods;
      }
    }
    return 0;
  }
};

void play_to_first_sound(benchmark::State& state, const std::string& kind, bool preloaded) {
  const auto& path = fixtures().files.at(kind);
  Rig rig;
  for (auto _ : state) {
    state.PauseTiming();
    rig.engine->stop_all();
    if (preloaded && !rig.engine->preload(path, 7.0, false, -40.0f)) state.SkipWithError("preload");
    rig.host->clear_captured("card");
    state.ResumeTiming();
    auto played = rig.engine->play("cart", path, 12000, 7.0, false, -40.0f);
    if (!played || !*played) state.SkipWithError("play failed");
    if (rig.render_until_sound() != 1) state.SkipWithError("no sound in the first period");
  }
}

void stop_to_silence(benchmark::State& state) {
  const auto& path = fixtures().files.at("wav");
  Rig rig;
  std::size_t worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!rig.engine->preload(path, 7.0, false, -40.0f)) state.SkipWithError("preload");
    if (!rig.engine->play("cart", path, 12000, 7.0, false, -40.0f)) state.SkipWithError("play");
    rig.render_until_sound();
    state.ResumeTiming();
    rig.engine->stop("cart");
    // The first period rendered after the stop must be silent.
    rig.host->clear_captured("card");
    rig.host->render("card", kPeriod);
    std::size_t periods = 1;
    for (float s : rig.host->captured("card")) {
      if (s != 0.0f) {
        periods = 2;
        break;
      }
    }
    worst = std::max(worst, periods);
  }
  state.counters["periods_to_silence"] = static_cast<double>(worst);
}

}  // namespace

// Pre-loading is untimed but costs a decode per iteration: fixed counts keep
// the run short.
BENCHMARK_CAPTURE(play_to_first_sound, preloaded_wav, std::string("wav"), true)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(play_to_first_sound, preloaded_wav_44k, std::string("wav44k"), true)
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(stop_to_silence)->Iterations(200)->Unit(benchmark::kMicrosecond);
