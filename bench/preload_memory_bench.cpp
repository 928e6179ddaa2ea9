// Pre-loading the heads of a whole board (as the front-end does at start),
// each board in a fresh process, so that no earlier run's memory is counted:
// the driver makes the audio files once, then starts this program again per
// board and repetition. The child plays the board's 16 lists on 16 engines of
// a virtual host sharing the process's pre-load budget, pre-loads every card
// (each card its own path: a link to one of the files) on three threads, and
// reports its resident memory. Figures: the growth of the peak resident
// memory (VmHWM) over the memory before the first pre-load, next to the
// budget and to what the cache itself counts. Goal: growth within the budget.
//
//   build/bench/preload_memory_bench [repetitions, default 3] [board numbers, default all]
// Boards: 0 = 1,000 mixed cards, 1 = 9,999 44.1 kHz MP3s, 2 = 9,999 mixed
// cards. A 9,999-card run takes about five minutes on a loaded 8-core machine
// (every head is decoded and converted); "3 0 2" is the usual check.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/playback/engine.h"
#include "audio/testing/virtual_host.h"
#include "audio_fixtures.h"
#include "bench_stats.h"

namespace {

using namespace keltro;
namespace fs = std::filesystem;
constexpr int kLists = 16;
constexpr int kThreads = 3;

struct Source {
  const char* file;
  std::vector<std::string> codec;
  int seconds;
  int rate;
};

// The files of the mixed board: the usual rates and formats, some shorter
// than the 7 s head (decoded whole), most longer (a decoder stays open).
const std::vector<Source>& mixed_sources() {
  static const std::vector<Source> list{
      {"mp3-44k.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 20, 44100},
      {"mp3-48k.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 20, 48000},
      {"flac-44k.flac", {"-c:a", "flac"}, 20, 44100},
      {"wav-48k.wav", {"-c:a", "pcm_s16le"}, 20, 48000},
      {"wav-44k-float.wav", {"-c:a", "pcm_f32le"}, 5, 44100},
      {"aac-44k.m4a", {"-c:a", "aac", "-b:a", "192k"}, 20, 44100},
      {"vorbis-48k.ogg", {"-c:a", "libvorbis"}, 20, 48000},
      {"mp2-48k.mp2", {"-c:a", "mp2", "-b:a", "256k"}, 5, 48000},
  };
  return list;
}

struct Board {
  const char* name;
  int cards;
  bool mixed;  // else every card is the 44.1 kHz MP3
};

const std::vector<Board> kBoards{
    {"1,000 cards, mixed", 1000, true},
    {"9,999 cards, 44.1 kHz MP3", 9999, false},
    {"9,999 cards, mixed", 9999, true},
};

std::size_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size())) * 1024;
  }
  return 0;
}

// The child: one board, one line "RESULT key=value ..." on standard output.
int run_board(const fs::path& folder, int board_index) {
  const Board& board = kBoards.at(static_cast<std::size_t>(board_index));
  const auto& sources = mixed_sources();
  std::vector<std::string> paths;
  for (int i = 0; i < board.cards; ++i) {
    const auto& source = sources[board.mixed ? static_cast<std::size_t>(i) % sources.size() : 0];
    const auto link = folder / ("card-" + std::to_string(board_index) + "-" + std::to_string(i) + "-" +
                                source.file);
    std::error_code ignored;
    fs::create_symlink(folder / source.file, link, ignored);
    paths.push_back(link.string());
  }
  auto host = std::make_shared<audio::VirtualHost>();
  for (int list = 0; list < kLists; ++list) {
    host->add_device(audio::stereo_device("card" + std::to_string(list), "Card"));
  }
  host->set_default("card0");
  std::vector<std::shared_ptr<audio::AudioEngine>> engines;
  for (int list = 0; list < kLists; ++list) {
    auto engine = audio::AudioEngine::start(host, "card" + std::to_string(list), 16);
    if (!engine) throw std::runtime_error(engine.error());
    engines.push_back(*engine);
  }
  const std::size_t before = status_bytes("VmRSS");
  const auto started = std::chrono::steady_clock::now();
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = next++; i < board.cards; i = next++) {
        auto& engine = *engines[static_cast<std::size_t>(i % kLists)];
        if (!engine.preload(paths[static_cast<std::size_t>(i)], 7.0, false, -40.0f)) ++failed;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto budget = audio::PreloadBudget::process_default();
  std::printf("RESULT growth=%zu rss_after=%zu cache=%zu budget=%zu entries=%zu decoders=%zu failed=%d seconds=%.1f\n",
              status_bytes("VmHWM") - std::min(status_bytes("VmHWM"), before),
              status_bytes("VmRSS") - std::min(status_bytes("VmRSS"), before), budget->bytes(),
              budget->limits().max_bytes, budget->entries(), budget->open_decoders(), failed.load(), seconds);
  std::fflush(stdout);
  // No teardown: the process ends here with its engines.
  std::_Exit(0);
}

std::map<std::string, double> parse_result(const std::string& line) {
  std::map<std::string, double> values;
  std::size_t at = line.find("RESULT ");
  if (at == std::string::npos) return values;
  std::string rest = line.substr(at + 7);
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t end = rest.find(' ', pos);
    if (end == std::string::npos) end = rest.size();
    const std::string pair = rest.substr(pos, end - pos);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) values[pair.substr(0, eq)] = std::stod(pair.substr(eq + 1));
    pos = end + 1;
  }
  return values;
}

double mib(double bytes) { return bytes / (1 << 20); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--board") return run_board(argv[2], std::atoi(argv[3]));
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 3;
  std::vector<std::size_t> chosen;
  for (int i = 2; i < argc; ++i) chosen.push_back(static_cast<std::size_t>(std::atoi(argv[i])));
  if (chosen.empty()) {
    for (std::size_t b = 0; b < kBoards.size(); ++b) chosen.push_back(b);
  }
  auto& fixtures = bench::AudioFixtures::instance();
  fs::path folder;
  for (const auto& source : mixed_sources()) {
    folder = fixtures.file(source.file, source.codec, source.seconds, source.rate).parent_path();
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::printf("pre-load of whole boards, one fresh process per run, %d runs each; load average before: %s\n",
              repetitions, bench::load_average().c_str());
  for (std::size_t b : chosen) {
    if (b >= kBoards.size()) continue;
    std::vector<double> growth, after, cache, seconds;
    double budget = 0, entries = 0, decoders = 0;
    for (int r = 0; r < repetitions; ++r) {
      const std::string command = "'" + self + "' --board '" + folder.string() + "' " + std::to_string(b);
      FILE* child = ::popen(command.c_str(), "r");
      if (child == nullptr) throw std::runtime_error("cannot start the board run");
      char line[512];
      std::map<std::string, double> values;
      while (std::fgets(line, sizeof line, child) != nullptr) {
        if (auto parsed = parse_result(line); !parsed.empty()) values = parsed;
      }
      if (::pclose(child) != 0 || values.empty() || values["failed"] != 0) {
        std::fprintf(stderr, "%s: the run failed\n", kBoards[b].name);
        return 1;
      }
      growth.push_back(mib(values["growth"]));
      after.push_back(mib(values["rss_after"]));
      cache.push_back(mib(values["cache"]));
      seconds.push_back(values["seconds"]);
      budget = mib(values["budget"]);
      entries = values["entries"];
      decoders = values["decoders"];
    }
    std::printf("%s (budget %.0f MiB; last run: %.0f entries cached, %.0f decoders open)\n",
                kBoards[b].name, budget, entries, decoders);
    bench::print_figure("  peak resident growth", growth, "MiB");
    bench::print_figure("  resident growth at the end", after, "MiB");
    bench::print_figure("  cache's own count", cache, "MiB");
    bench::print_figure("  time to pre-load the board", seconds, "s");
    std::printf("  peak growth / budget: %.2fx; load average: %s\n", bench::median(growth) / budget,
                bench::load_average().c_str());
  }
  return 0;
}
