// Replacing the board with a 9,999-card library whose cards carry labels and
// durations (no audio file is probed): the whole replacement, and the commit
// alone, which holds the library write lock (backup copy, library.json write
// and the swap; the board lock only for the swap's work in memory).
//
//   build/release/bench/library_replace_bench

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/board/board_session.h"
#include "core/board/board_store.h"
#include "core/board/library_append.h"
#include "core/board/library_check.h"
#include "core/board/save_requests.h"
#include "playout/library_replace.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
constexpr std::size_t kCards = 9999;

struct Fixture {
  fs::path root;
  json libraries[2];  // same files, different card ids: every cart changes each round
  std::shared_ptr<keltro::core::BoardSession> session;
  keltro::core::SaveRequestReceiver receiver;

  explicit Fixture(std::pair<keltro::core::SaveRequestSender, keltro::core::SaveRequestReceiver> channel)
      : receiver(std::move(channel.second)) {
    std::string pattern = (fs::temp_directory_path() / "keltro-replace-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("ProgramData", (root / "data").c_str(), 1);
    fs::create_directories(root / "audio");
    for (int round = 0; round < 2; ++round) {
      json& value = libraries[round];
      value = {{"columns", json::array()}, {"cards", json::array()}};
      for (int i = 0; i < 16; ++i) {
        value["columns"].push_back({{"id", "list-" + std::to_string(i)}, {"name", "List " + std::to_string(i + 1)}});
      }
      for (std::size_t i = 0; i < kCards; ++i) {
        fs::path file = root / "audio" / ("cart-" + std::to_string(i) + ".mp3");
        if (round == 0) std::ofstream(file).put('\0');
        value["cards"].push_back({{"id", "r" + std::to_string(round) + "-" + std::to_string(i)},
                                  {"column", "list-" + std::to_string(i % 16)},
                                  {"label", "Station ident number " + std::to_string(i)},
                                  {"artist", "The Voice Over Company"},
                                  {"durationMs", 12345 + i},
                                  {"filePath", file.string()}});
      }
    }
    session = keltro::core::session_new(std::move(channel.first));
  }
  ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
  static Fixture instance(keltro::core::save_request_channel());
  return instance;
}

// The steps of a replacement with the commit timed on its own: the time the
// library write lock is held (backup copy, library.json write, comparisons
// and the swap).
void BM_ReplaceLibrary(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t round = 0;
  double locked_seconds = 0;
  double locked_max = 0;
  for (auto _ : state) {
    auto checked = keltro::core::validate_library(f.libraries[round++ % 2]);
    if (!checked) state.SkipWithError("library refused");
    auto resolved = keltro::playout::resolve_library_cards(*checked);
    if (resolved.cards.size() != kCards) state.SkipWithError("cards skipped");
    keltro::core::Board board{std::move(resolved.columns), std::move(resolved.cards)};
    auto text = keltro::core::export_library_json(board);
    auto start = std::chrono::steady_clock::now();
    auto commit = keltro::core::replace_board_locked(*f.session, std::move(board), [&](const keltro::core::Board&) {
      return keltro::playout::store_library_text_with_backup(*text);
    });
    double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!commit) state.SkipWithError(commit.error().c_str());
    locked_seconds += held;
    locked_max = std::max(locked_max, held);
    benchmark::DoNotOptimize(commit);
  }
  state.counters["locks_held_ms"] = 1000.0 * locked_seconds / static_cast<double>(state.iterations());
  state.counters["locks_held_max_ms"] = 1000.0 * locked_max;
}
BENCHMARK(BM_ReplaceLibrary)->Unit(benchmark::kMillisecond)->Iterations(12);

// The whole replacement as the import and the Control API run it, events and
// playout steps included (no cart is on air).
void BM_ReplaceLibraryTotal(benchmark::State& state) {
  Fixture& f = fixture();
  keltro::playout::ReplacePlayoutSteps steps{
      [](const std::vector<std::string>&) { return std::vector<std::string>(); },
      [](const std::vector<std::string>&) { return keltro::core::ok(); }};
  const keltro::core::BoardEventSink sink;  // events are dropped
  std::size_t round = 0;
  for (auto _ : state) {
    auto result = keltro::playout::replace_library_with(*f.session, steps, sink, f.libraries[round++ % 2], "a bench");
    if (!result) state.SkipWithError("replace failed");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ReplaceLibraryTotal)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace
