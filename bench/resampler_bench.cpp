// The Resampler wrapper against raw soxr_process on the same input: 10 s of
// stereo 44100 Hz to 48000 Hz, in 2 s pieces plus the flush (goal: under
// 10 % overhead).
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <soxr.h>

#include "audio/decode/resampler.h"

namespace {

// Both benchmarks read one shared input, built on first use outside the timed loops, and create a
// fresh resampler in each iteration, so set-up is timed along with the conversion. They feed it
// piece by piece, then drain what it still holds. Rates count input frames, which keeps the two
// comparable.
constexpr std::size_t kFrames = 44100 * 10;
// kFrames must stay a multiple of this: 441000 / 88200 gives 5 full pieces, while a partial last
// one would run past the input's end.
constexpr std::size_t kPiece = 44100 * 2;

const std::vector<float>& input() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(kFrames * 2);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * static_cast<float>(std::sin(0.0123 * static_cast<double>(i)));
    return s;
  }();
  return samples;
}

void BM_ResamplerWrapper(benchmark::State& state) {
  const auto& in = input();
  for (auto _ : state) {
    auto r = keltro::audio::Resampler::create(44100, 48000);
    std::size_t total = 0;
    for (std::size_t done = 0; done < kFrames; done += kPiece) {
      auto out = r->process(std::span(in).subspan(done * 2, kPiece * 2));
      total += out->size();
    }
    total += r->flush()->size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_ResamplerWrapper)->Unit(benchmark::kMillisecond);

void BM_RawSoxr(benchmark::State& state) {
  const auto& in = input();
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  // Room for one converted piece, 88200 * 48000 / 44100 = 96000 frames, plus 4096 spare, times two
  // channels.
  std::vector<float> out((kPiece * 48000 / 44100 + 4096) * 2);
  for (auto _ : state) {
    soxr_t s = soxr_create(44100, 48000, 2, nullptr, &io, &quality, &runtime);
    std::size_t total = 0;
    for (std::size_t done = 0; done < kFrames; done += kPiece) {
      std::size_t used = 0, made = 0;
      soxr_process(s, in.data() + done * 2, kPiece, &used, out.data(), out.size() / 2, &made);
      total += made;
    }
    // Null input marks the end of the stream; made starts at 1 just to enter the loop, and a call
    // yielding 0 frames ends it.
    for (std::size_t made = 1; made > 0;) {
      soxr_process(s, nullptr, 0, nullptr, out.data(), out.size() / 2, &made);
      total += made;
    }
    soxr_delete(s);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_RawSoxr)->Unit(benchmark::kMillisecond);

}  // namespace
