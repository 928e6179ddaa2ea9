// The 7-second head decode of a pre-load, per format, on 3-minute
// 44.1 kHz files (the open, the stream analysis and 7 s of decoding), each
// next to its floor: FFmpeg's own loop decoding the same 7 s to stereo floats
// in this process.
// A cold play decodes the first second of it before its first sound; the
// whole cold play, at both rates, is in cold_play_bench.
//
//   build/bench/head_decode_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/decode/autocue.h"
#include "audio_fixtures.h"
#include "ffmpeg_floor.h"

namespace {

struct Format {
  const char* name;
  const char* file;
  std::vector<std::string> codec;
};

const std::vector<Format>& formats() {
  static const std::vector<Format> list{
      {"WAV 16-bit", "head.wav", {"-c:a", "pcm_s16le"}},
      {"WAV float", "head-float.wav", {"-c:a", "pcm_f32le"}},
      {"ADPCM WAV", "head-adpcm.wav", {"-c:a", "adpcm_ima_wav"}},
      {"MP3", "head.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"MP2", "head.mp2", {"-c:a", "mp2", "-b:a", "256k"}},
      {"AAC in M4A", "head.m4a", {"-c:a", "aac", "-b:a", "192k"}},
      {"ADTS AAC", "head.aac", {"-c:a", "aac", "-b:a", "192k"}},
      {"FLAC", "head.flac", {"-c:a", "flac"}},
      {"Ogg Vorbis", "head.ogg", {"-c:a", "libvorbis"}},
      {"Matroska", "head.mka", {"-c:a", "flac"}},
  };
  return list;
}

void BM_HeadDecode(benchmark::State& state) {
  const Format& f = formats()[static_cast<std::size_t>(state.range(0))];
  const auto path = keltro::bench::AudioFixtures::instance().file(f.file, f.codec).string();
  for (auto _ : state) {
    auto start = keltro::audio::decode_for_play(path, 7.0, false, -60.0f);
    if (!start) {
      state.SkipWithError(start.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(start->samples.data());
  }
  state.SetLabel(f.name);
}
BENCHMARK(BM_HeadDecode)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

void BM_FFmpegHead(benchmark::State& state) {
  const Format& f = formats()[static_cast<std::size_t>(state.range(0))];
  const auto path = keltro::bench::AudioFixtures::instance().file(f.file, f.codec).string();
  for (auto _ : state) {
    if (keltro::bench::ffmpeg_decode(path, 7 * 44100) < 7 * 44100) {
      state.SkipWithError("FFmpeg could not decode 7 s");
      break;
    }
  }
  state.SetLabel(f.name);
}
BENCHMARK(BM_FFmpegHead)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

}  // namespace
