// Decoding a 3-minute MP3 and FLAC to stereo float, next to FFmpeg's own
// decoding of the same file in the same program (goal: at least 0.8x its
// speed). "Keltro_Decode" decodes at the file's rate; "Keltro_ToDevice"
// also converts to a 48000 Hz device rate, as play and the refill do.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/decode/decoder.h"
#include "audio/decode/resampler.h"
#include "audio_fixtures.h"
#include "ffmpeg_floor.h"

namespace {

using namespace keltro::audio;

std::string fixture(int64_t which) {
  auto& f = keltro::bench::AudioFixtures::instance();
  return which == 0 ? f.file("three-minutes.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}).string()
                    : f.file("three-minutes.flac", {"-c:a", "flac"}).string();
}

void label(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "MP3" : "FLAC"); }

void BM_Keltro_Decode(benchmark::State& state) {
  const auto path = fixture(state.range(0));
  for (auto _ : state) {
    auto start = decode_initial(path, 7.0);
    std::size_t frames = start->samples.size() / 2;
    while (start->decoder) {
      auto piece = decode_next(*start->decoder, 2.0);
      frames += piece->samples.size() / 2;
      if (piece->reached_end) start->decoder.reset();
    }
    benchmark::DoNotOptimize(frames);
  }
  label(state);
}
BENCHMARK(BM_Keltro_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Keltro_ToDevice(benchmark::State& state) {
  const auto path = fixture(state.range(0));
  for (auto _ : state) {
    auto start = decode_initial(path, 7.0);
    auto resampler = Resampler::create(start->sample_rate, 48000);
    std::size_t frames = resampler->process(start->samples)->size() / 2;
    while (start->decoder) {
      auto piece = decode_next(*start->decoder, 2.0);
      frames += resampler->process(piece->samples)->size() / 2;
      if (piece->reached_end) start->decoder.reset();
    }
    frames += resampler->flush()->size() / 2;
    benchmark::DoNotOptimize(frames);
  }
  label(state);
}
BENCHMARK(BM_Keltro_ToDevice)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// FFmpeg's own decode loop: demux, decode, every frame to stereo floats.
void BM_FFmpeg_Decode(benchmark::State& state) {
  const auto path = fixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(keltro::bench::ffmpeg_decode(path));
  label(state);
}
BENCHMARK(BM_FFmpeg_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
