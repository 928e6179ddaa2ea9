// Pre-loading the heads of 1,000 and 9,999 cards (as the front-end does at
// start): the resident memory must stay within the pre-load budget. Every
// card is its own path (a link to one 12 s file), so every head is decoded.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "audio/playback/engine.h"
#include "audio/testing/virtual_host.h"
#include "support/wav_writer.h"

namespace {

using namespace keltro;

std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

void preload_cards(benchmark::State& state) {
  const auto cards = static_cast<std::size_t>(state.range(0));
  const auto dir = std::filesystem::temp_directory_path() /
                   ("keltro-preload-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto source = dir / "tone.wav";
  test::write_wav(source, test::WavFormat{48000, 2, test::WavSample::i16},
                  test::sine_wave(48000 * 12, 2, 440.0, 48000, 0.5f));
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < cards; ++i) {
    const auto link = dir / ("card" + std::to_string(i) + ".wav");
    std::filesystem::create_symlink(source, link);
    paths.push_back(link.string());
  }

  auto host = std::make_shared<audio::VirtualHost>();
  host->add_device(audio::stereo_device("card", "Card"));
  host->set_default("card");
  const auto budget = std::make_shared<audio::PreloadBudget>(audio::default_preload_limits());
  std::size_t peak = 0;
  const std::size_t before = resident_bytes();
  for (auto _ : state) {
    auto engine = audio::AudioEngine::start(host, std::nullopt, 16, budget);
    if (!engine) {
      state.SkipWithError(engine.error().c_str());
      break;
    }
    for (std::size_t i = 0; i < cards; ++i) {
      if (!(*engine)->preload(paths[i], 7.0, false, -40.0f)) state.SkipWithError("preload failed");
      if (i % 100 == 0) peak = std::max(peak, resident_bytes());
    }
    peak = std::max(peak, resident_bytes());
    state.counters["cached_entries"] = static_cast<double>(budget->entries());
    state.counters["open_decoders"] = static_cast<double>(budget->open_decoders());
  }
  state.counters["budget_MiB"] = static_cast<double>(budget->limits().max_bytes) / (1 << 20);
  state.counters["cache_MiB"] = static_cast<double>(budget->bytes()) / (1 << 20);
  state.counters["rss_growth_MiB"] = static_cast<double>(peak - std::min(peak, before)) / (1 << 20);
  if (peak - std::min(peak, before) > budget->limits().max_bytes + (std::size_t{64} << 20)) {
    state.SkipWithError("resident memory grew beyond the pre-load budget");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(preload_cards)->Arg(1000)->Arg(9999)->Iterations(1)->Unit(benchmark::kSecond);
