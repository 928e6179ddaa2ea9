// Staged tag writes on large files: a title write and an artwork write on a
// 10 MB MP3 and a 30 MB FLAC, each next to a plain copy of the same file
// with fsync (the floor that a staged write, which copies the file once, is
// measured against).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "audio/tags/artwork_tags.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

struct Fixture {
  keltro::bench::BenchFolder folder;
  fs::path root = folder.root();
  fs::path mp3, flac, cover_a, cover_b;

  Fixture() {
    mp3 = root / "long.mp3";
    flac = root / "long.flac";
    const std::string quiet = "ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=color=pink:amplitude=0.3:d=";
    run(quiet + "250 -ac 2 -c:a libmp3lame -b:a 320k " + mp3.string());
    run(quiet + "275 -ac 2 -ar 44100 -c:a flac " + flac.string());
    // Two ~100 KB covers that differ, so every artwork write changes the tag.
    std::mt19937 random(7);
    for (const auto& cover : {&cover_a, &cover_b}) {
      *cover = root / (cover == &cover_a ? "a.png" : "b.png");
      std::string bytes("\x89PNG\r\n\x1A\n", 8);
      for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>(random()));
      std::ofstream(*cover, std::ios::binary) << bytes;
    }
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

const fs::path& file_of(const benchmark::State& state) {
  return state.range(0) == 0 ? fixture().mp3 : fixture().flac;
}

void label(benchmark::State& state) {
  const auto& file = file_of(state);
  state.SetLabel(fmt::format("{} {:.1f} MB", file.extension().string().substr(1), fs::file_size(file) / 1e6));
}

void BM_PlainCopyWithFsync(benchmark::State& state) {
  const fs::path& source = file_of(state);
  const fs::path target = fixture().root / "copy.tmp";
  for (auto _ : state) {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    if (!keltro::bench::fsync_file(target)) state.SkipWithError("fsync failed");
  }
  fs::remove(target);
  label(state);
}

void BM_TitleWrite(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    auto written = keltro::audio::write_audio_tags(file_of(state), "Title " + std::to_string(i++ % 2), "Artist");
    if (!written) state.SkipWithError(written.error().c_str());
  }
  label(state);
}

void BM_ArtworkWrite(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    auto written = keltro::audio::write_artwork(file_of(state), i++ % 2 ? fixture().cover_a : fixture().cover_b);
    if (!written) state.SkipWithError(written.error().c_str());
  }
  label(state);
}

// Argument 0: the MP3, 1: the FLAC.
BENCHMARK(BM_PlainCopyWithFsync)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TitleWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ArtworkWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
