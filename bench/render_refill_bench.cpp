// The audio callback of one engine playing 16 long carts while their refills
// decode, convert and append (a 44.1 kHz file on a 48 kHz device), next to
// the same 16 carts with their audio already complete (no refill running).
// Rendered on the virtual host's manual clock, one 10 ms buffer every
// millisecond (ten times real time, so the refills keep appending), on a
// thread of its own that asks for real-time scheduling as the program's
// render thread does (the `realtime` counter says whether it got it; the
// `priority` counter, at what SCHED_FIFO priority); the callback measures
// itself. Reported: the longest render and the renders over half the period
// (counters), beside the time per 10 ms buffer (the host's capture included).
//
//   build/bench/render_refill_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/playback/engine.h"
#include "audio/testing/virtual_host.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"
#include "core/platform/realtime.h"
#include "support/wav_writer.h"

namespace {

using namespace keltro;
constexpr std::size_t kPeriod = 480;  // 10 ms at 48000 Hz
constexpr int kCarts = 16;
constexpr std::uint32_t kSeconds = 60;

// A 60 s tone at 44.1 kHz, made once.
const std::string& long_file() {
  static const std::string path = [] {
    auto dir = std::filesystem::temp_directory_path() / ("keltro-render-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "long.wav";
    auto samples = test::sine_wave(44100 * kSeconds, 2, 440.0, 44100, 0.05f);
    test::write_wav(file, test::WavFormat{44100, 2, test::WavSample::i16}, samples);
    static struct Cleanup {
      std::filesystem::path dir;
      ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{dir};
    return file.string();
  }();
  return path;
}

void BM_RenderSixteenCarts(benchmark::State& state) {
  const bool refilling = state.range(0) != 0;
  auto host = std::make_shared<audio::VirtualHost>();
  host->add_device(audio::stereo_device("card", "Card"));
  host->set_default("card");
  auto engine = audio::AudioEngine::start(host, std::nullopt, kCarts);
  if (!engine) throw std::runtime_error(engine.error());
  // Without refills each start decodes the whole file (no refill is started).
  const double head = refilling ? 7.0 : static_cast<double>(kSeconds + 1);
  for (int k = 0; k < kCarts; ++k) {
    auto played = (*engine)->play("cart-" + std::to_string(k), long_file(), kSeconds * 1000, head, false, 0);
    if (!played) throw std::runtime_error(played.error());
  }
  const audio::RenderFigures before = (*engine)->render_figures();
  // Every buffer is rendered on the render thread; the benchmark's loop
  // takes the times it measured.
  const auto buffers = static_cast<std::size_t>(state.max_iterations);
  std::vector<double> seconds;
  seconds.reserve(buffers);
  core::SchedulingOutcome scheduling;
  auto render = core::start_thread("keltro-render", core::log_target::audio_engine, [&] {
    scheduling = core::request_realtime_scheduling();
    std::size_t since_clear = 0;
    for (std::size_t i = 0; i < buffers; ++i) {
      const auto started = std::chrono::steady_clock::now();
      host->render("card", kPeriod);
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      if (++since_clear == 1000) {
        host->clear_captured("card");
        since_clear = 0;
      }
      std::this_thread::sleep_until(started + std::chrono::milliseconds(1));
    }
  });
  if (!render) throw std::runtime_error(render.error());
  render->join();
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(seconds[i++]);
  state.counters["realtime"] = scheduling.realtime ? 1 : 0;
  state.counters["priority"] = scheduling.priority;
  const audio::RenderFigures after = (*engine)->render_figures();
  state.counters["longest_render_us"] = static_cast<double>(after.longest_ns) / 1000.0;
  state.counters["late_renders"] = static_cast<double>(after.late_renders - before.late_renders);
  state.counters["renders"] = static_cast<double>(after.renders - before.renders);
  (*engine)->stop_all();
}
// 30 s of audio per repetition in 3 s: every refill appends about 15 pieces.
BENCHMARK(BM_RenderSixteenCarts)
    ->ArgName("refilling")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
