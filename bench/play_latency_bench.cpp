// Time from AudioEngine::play to the first non-zero sample rendered, on the
// virtual host with the manual clock, with a pre-loaded head (48 kHz and
// 44.1 kHz WAV); and stop to silence. Cold plays, next to FFmpeg's own
// decode of the same head, are in cold_play_bench.
//
// Then, when a private sound server runs, play to audible on it: an engine
// on a PulseHost with default options (its stream running, the head
// pre-loaded) next to paplay of the same file started at the same moment on
// the twin sink, alternating which starts first. Heard = the first loud
// sample on each sink's monitor; each side is timed from its own start call,
// so paplay's time includes its process start.
//
//   eval "$(scripts/pulse-server start)"
//   build/bench/play_latency_bench [benchmark flags] [trials, default 20]
//   scripts/pulse-server stop
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/decode/autocue.h"
#include "audio/output/pulse_host.h"
#include "audio/playback/engine.h"
#include "audio/testing/virtual_host.h"
#include "core/platform/result.h"
#include "bench_stats.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/pulse_tools.h"
#include "support/temp_dir.h"
#include "support/timed_monitor.h"
#include "support/wav_writer.h"
#include "virtual_card_rig.h"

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

// --- On the private sound server ---------------------------------------

using namespace std::chrono_literals;
using Clock = test::TimedMonitor::Clock;
constexpr const char* kOurSink = "keltro_c";
constexpr const char* kPaplaySink = "keltro_d";  // same description as keltro_c

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Play to audible of one side: nothing when it was not heard within 3 s.
std::optional<double> heard_after(test::TimedMonitor& monitor, Clock::time_point started) {
  std::optional<Clock::time_point> heard;
  if (!test::eventually([&] { return (heard = monitor.first_loud_after(started)).has_value(); }, 3s)) {
    return std::nullopt;
  }
  return ms_between(started, *heard);
}

struct ServerFigures {
  std::vector<double> ours_ms;
  std::vector<double> paplay_ms;
};

// One trial: both started back to back, `ours_first` deciding the order.
core::Status trial(audio::AudioEngine& engine, const std::string& file, bool ours_first,
                   test::TimedMonitor& ours_monitor, test::TimedMonitor& paplay_monitor, ServerFigures& figures) {
  if (auto loaded = engine.preload(file, 7.0, false, -60.0f); !loaded) return core::fail(loaded.error());
  std::this_thread::sleep_for(400ms);  // the stream carries silence again, as between carts
  Clock::time_point ours_started, paplay_started;
  std::unique_ptr<test::ChildProcess> paplay;
  core::Result<bool> played = core::fail("not started");
  auto start_ours = [&] {
    ours_started = Clock::now();
    played = engine.play("cart", file, 300, 7.0, false, -60.0f);
  };
  auto start_paplay = [&] {
    paplay_started = Clock::now();
    paplay = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"paplay", "-d", kPaplaySink, file});
  };
  if (ours_first) {
    start_ours();
    start_paplay();
  } else {
    start_paplay();
    start_ours();
  }
  if (!played || !*played) return core::fail("play failed");
  if (!paplay->started()) return core::fail("cannot start paplay");
  const auto ours = heard_after(ours_monitor, ours_started);
  const auto theirs = heard_after(paplay_monitor, paplay_started);
  if (paplay->wait(3s) != 0) return core::fail("paplay did not end well");
  if (!ours || !theirs) return core::fail("not heard on a monitor");
  figures.ours_ms.push_back(*ours);
  figures.paplay_ms.push_back(*theirs);
  return core::ok();
}

int compare_with_paplay(int trials) {
  test::TempDir folder;
  const auto file = (folder / "tone.wav").string();
  test::write_wav(file, test::WavFormat{48000, 2, test::WavSample::i16},
                  test::sine_wave(48000 * 3 / 10, 2, 1000.0, 48000, 0.5f));
  auto engine = audio::AudioEngine::start(std::make_shared<audio::PulseHost>(), std::string("pulse:") + kOurSink, 16);
  if (!engine) {
    std::fprintf(stderr, "cannot open %s: %s\n", kOurSink, engine.error().c_str());
    return 1;
  }
  test::TimedMonitor ours_monitor(kOurSink);
  test::TimedMonitor paplay_monitor(kPaplaySink);
  if (!ours_monitor.running() || !paplay_monitor.running()) {
    std::fprintf(stderr, "cannot record the twin sinks' monitors\n");
    return 1;
  }
  std::printf("play to audible on the private sound server, %d trials, load average %s\n", trials,
              bench::load_average().c_str());
  // One trial left out: the monitors' first fragments carry a stale latency.
  ServerFigures warm_up, figures;
  if (auto done = trial(**engine, file, true, ours_monitor, paplay_monitor, warm_up); !done) {
    std::fprintf(stderr, "warm-up: %s\n", done.error().c_str());
    return 1;
  }
  for (int t = 0; t < trials; ++t) {
    if (auto done = trial(**engine, file, t % 2 == 0, ours_monitor, paplay_monitor, figures); !done) {
      std::fprintf(stderr, "trial %d: %s\n", t, done.error().c_str());
      return 1;
    }
  }
  std::printf("trial: keltro / paplay ms (even trials start keltro first)\n");
  for (std::size_t t = 0; t < figures.ours_ms.size(); ++t) {
    std::printf("  %2zu: %7.2f / %7.2f\n", t, figures.ours_ms[t], figures.paplay_ms[t]);
  }
  bench::print_figure("keltro (pre-loaded head, PulseHost defaults)", figures.ours_ms, "ms");
  bench::print_figure("paplay (process start included)", figures.paplay_ms, "ms");
  const double ratio = bench::median(figures.ours_ms) / bench::median(figures.paplay_ms);
  std::printf("ratio of medians keltro/paplay: %.2fx (goal at most 1.2x)\n", ratio);
  return 0;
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

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  benchmark::Initialize(&argc, argv);
  const int trials = argc > 1 ? std::atoi(argv[1]) : 20;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!test::pulse_server_configured()) {
    std::printf("no private sound server (eval \"$(scripts/pulse-server start)\"): play to audible skipped\n");
    return 0;
  }
  return compare_with_paplay(trials > 0 ? trials : 20);
}
