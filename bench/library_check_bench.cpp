// Checking a library from outside next to a bare JSON parse of the same bytes:
// an 8 MiB library of 16 lists and 9,999 cards.
//
//   build/release/bench/library_check_bench

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/board/library_check.h"
#include "core/board/library_text.h"

namespace {

using json = nlohmann::json;

// A library text just under the 8 MiB limit.
const std::string& library_text() {
  // Built on the first call and kept for the program's life. Both benchmarks fetch it before their
  // loops, so building it is never timed and both read the same bytes.
  static const std::string text = [] {
    constexpr std::size_t kCards = 9999;
    json value = {{"columns", json::array()}, {"cards", json::array()}};
    for (int i = 0; i < 16; ++i) {
      value["columns"].push_back({{"id", "list-" + std::to_string(i)}, {"name", "List " + std::to_string(i + 1)},
                                  {"color", "#0D47A1"}});
    }
    // Refills the cards from scratch with `padding` extra characters in each path, leaves them in
    // `value`, and answers the size of the same two-space dump that is returned at the end.
    auto build = [&](std::size_t padding) {
      value["cards"] = json::array();
      for (std::size_t i = 0; i < kCards; ++i) {
        json card = {{"id", "card-" + std::to_string(i)},
                     {"column", "list-" + std::to_string(i % 16)},
                     {"label", "Station ident number " + std::to_string(i)},
                     {"artist", "The Voice Over Company"},
                     {"durationMs", 12345 + i},
                     {"exists", true},
                     {"autoNext", i % 7 == 0},
                     {"filePath", "/srv/audio/imaging/" + std::to_string(i) + "/" + std::string(padding, 'x') + ".mp3"}};
        // Cards 0, 3, 6 and so on carry no position, so the check meets both kinds.
        if (i % 3 != 0) card["position"] = 1000.0 * static_cast<double>(i);
        value["cards"].push_back(std::move(card));
      }
      return value.dump(2).size();
    };
    // Pad the file paths so that the text comes just under the limit.
    const std::size_t bare = build(0);
    // Called for its effect on `value`. An 'x' needs no escaping, so one more per path adds
    // exactly 9,999 bytes. The division rounds down, which leaves the text 1,024 to 11,022 bytes
    // under the limit. The bare text must be smaller than the limit less 1,024, or the unsigned
    // subtraction wraps.
    build((keltro::core::kLibraryMaxBytes - 1024 - bare) / kCards);
    return value.dump(2);
  }();
  return text;
}

// The floor: each pass also frees the parsed tree inside the timed loop.
void BM_BareJsonParse(benchmark::State& state) {
  const std::string& text = library_text();
  for (auto _ : state) {
    json value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MiB"] = static_cast<double>(text.size()) / 1048576.0;
}
BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMillisecond);

// Parses the text anew each pass, so the time beyond the bare parse is what the checking adds.
void BM_CheckLibrary(benchmark::State& state) {
  const std::string& text = library_text();
  for (auto _ : state) {
    auto value = keltro::core::parse_library_text(text);
    if (!value) state.SkipWithError(value.error().c_str());
    auto checked = keltro::core::validate_library(*value);
    if (!checked) state.SkipWithError(checked.error().front().c_str());
    benchmark::DoNotOptimize(checked);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CheckLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
