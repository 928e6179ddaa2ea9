// CPU time of one mixer callback against the buffer period: 1, 4 and 16
// players, F32 and I16 devices, 480- and 1024-frame buffers, with and
// without fades. The counter "pct_of_period" is the share of the buffer
// period one callback takes (goal: under 1 % for 16 players).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/playback/mixer.h"
#include "audio/playback/mixer_callback.h"

namespace {

using namespace keltro::audio;

// Fills a table of players with 4 s stereo sines, then times one MixerCallback fill per iteration
// into a buffer allocated beforehand. The callback and rewind share that table, so the loop can
// put every player back at its start, with the clock paused, before the samples run out.
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBufferFrames = 4 * kRate;  // 4 s per player, rewound

void rewind(PlayersLock& players, bool fading) {
  auto guard = players.lock();
  for (auto& [id, p] : **guard) {
    p.position = 0;
    p.finished = false;
    // The factor is 10^(-3/960000), just below 1: multiplied in once per frame over all 192,000
    // frames it comes to 10^-0.6, about 0.25, so such a fade would still be sounding at the next
    // rewind.
    if (fading) p.fade = Fade{1.0, std::pow(10.0, 3.0 / (kRate * -20.0))};
  }
}

void BM_Mixer(benchmark::State& state) {
  const auto player_count = static_cast<int>(state.range(0));
  const bool i16 = state.range(1) != 0;
  const auto frames = static_cast<std::size_t>(state.range(2));
  const bool fading = state.range(3) != 0;

  auto players = make_players();
  {
    // This guard's block must close before rewind below, which takes the same lock itself.
    auto guard = players->lock();
    for (int k = 0; k < player_count; ++k) {
      Player p;
      std::vector<float> samples(kBufferFrames * 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.1f * static_cast<float>(std::sin(0.01 * static_cast<double>(i + k)));
      }
      p.samples = std::move(samples);
      p.sample_rate = kRate;
      p.fully_loaded = true;
      (**guard)["cart-" + std::to_string(k)] = std::move(p);
    }
  }
  rewind(*players, fading);
  MixerCallback callback(players, make_master_gain(), kRate, 2);
  callback.master_gain->store(0.8f);
  std::vector<float> f32(frames * 2);
  std::vector<std::int16_t> s16(frames * 2);
  // One callback short of the whole buffer: 192000 / 480 - 1 = 399, and 192000 / 1024 - 1 = 186
  // after rounding down.
  const std::size_t callbacks_per_pass = kBufferFrames / frames - 1;
  std::size_t done = 0;

  for (auto _ : state) {
    if (i16) {
      callback.fill_i16(s16);
      benchmark::DoNotOptimize(s16.data());
    } else {
      callback.fill_f32(f32);
      benchmark::DoNotOptimize(f32.data());
    }
    if (++done == callbacks_per_pass) {
      state.PauseTiming();
      rewind(*players, fading);
      done = 0;
      state.ResumeTiming();
    }
  }
  const double period = static_cast<double>(frames) / kRate;
  // A rate divides by the measured time and the inversion flips it, leaving 100 * time per
  // callback / period: 50 us against the 10 ms of 480 frames gives 0.5.
  state.counters["pct_of_period"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * period / 100.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(std::string(i16 ? "I16" : "F32") + (fading ? " fading" : ""));
}

BENCHMARK(BM_Mixer)
    ->ArgNames({"players", "i16", "frames", "fade"})
    ->ArgsProduct({{1, 4, 16}, {0, 1}, {480, 1024}, {0, 1}});

}  // namespace
