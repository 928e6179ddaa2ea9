// library.json of a 16-list, 9,999-card board: the save (serialise, atomic
// write with its flushes) next to the floor of serialising the same value and
// one write+fsync of the bytes; the load (read, parse, strict read and repair)
// next to a bare parse of the same bytes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_support.h"
#include "core/board/board_json.h"
#include "core/settings/data_dir.h"
#include "core/settings/json_file.h"
#include "support/board_value.h"

namespace {

using namespace keltro::core;
namespace fs = std::filesystem;

struct Fixture {
  keltro::bench::BenchFolder folder{keltro::bench::BenchFolder::DataFolder::yes};
  fs::path root = folder.root();
  Board board = keltro::bench::large_board();
  nlohmann::json value;
  std::string bytes;

  Fixture() {
    value = *board_to_value(board);
    bytes = *to_pretty_json(value);
    (void)write_library_file(value);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_SaveLibrary(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto value = board_to_value(f.board);
    if (!value || !write_library_file(*value)) state.SkipWithError("save failed");
  }
}

void BM_SaveFloor(benchmark::State& state) {
  auto& f = fixture();
  auto target = f.root / "floor.json";
  for (auto _ : state) {
    auto value = board_to_value(f.board);
    if (!keltro::bench::write_fsync_floor(target, value->dump(2))) state.SkipWithError("floor write failed");
  }
}

void BM_LoadLibrary(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    auto value = read_library_file();
    if (!value || !*value) state.SkipWithError("read failed");
    auto board = board_from_value(**value);
    if (!board) state.SkipWithError("board did not read");
    benchmark::DoNotOptimize(board);
  }
}

void BM_ParseFloor(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(f.bytes));
}

BENCHMARK(BM_SaveLibrary)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
