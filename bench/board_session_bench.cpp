// The board session on a 16-list, 9,999-card board: how long one edit holds
// the board lock (the edit and the copy that goes to the saver and the
// event, as the session measures it), the whole edit with its selection and
// events, and the library saver's own pass (library_save_pass: board copy,
// direct text writer, atomic write) next to the floor of serialising the
// same board the bare way (nlohmann's dump of its value) plus one
// write+fsync of the bytes.
//
//   build/bench/board_session_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "core/board/board_json.h"
#include "core/board/board_session.h"
#include "core/board/board_text.h"
#include "core/settings/json_file.h"
#include "core/board/library_saver.h"
#include "support/board_value.h"

namespace {

using namespace keltro::core;
namespace fs = std::filesystem;

struct Fixture {
  keltro::bench::BenchFolder folder{keltro::bench::BenchFolder::DataFolder::yes};
  fs::path root = folder.root();
  std::shared_ptr<BoardSession> session;
  std::optional<SaveRequestReceiver> receiver;
  Board board = keltro::bench::large_board();
  nlohmann::json value;
  std::string first_list;

  Fixture() {
    first_list = board.columns[0].id;
    value = *board_to_value(board);
    auto [sender, rx] = save_request_channel();
    session = session_new(std::move(sender));
    receiver.emplace(std::move(rx));
    // Loaded as the program loads it, from library.json.
    (void)write_library_file(value);
    (void)session->load_session_board();
    receiver->drain();
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// The section of an edit that runs under the board lock (the edit and the
// copy that goes out with it), as the session itself measures it on every
// edit; the longest hold of the run is a counter.
void BM_EditBoardLockHold(benchmark::State& state) {
  auto& f = fixture();
  auto sink = make_board_event_sink([](BoardEvent event) { benchmark::DoNotOptimize(event); });
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto result = f.session->apply_board_op(board_op::RenameColumn{f.first_list, std::to_string(++n)}, sink);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    state.SetIterationTime(static_cast<double>(f.session->board_lock_figures().last_ns) / 1e9);
    state.PauseTiming();
    f.receiver->drain();
    state.ResumeTiming();
  }
  state.counters["longest_hold_ms"] = static_cast<double>(f.session->board_lock_figures().longest_ns) / 1e6;
}

// The whole edit: lock, edit, copy, save request, selection, events.
void BM_EditWhole(benchmark::State& state) {
  auto& f = fixture();
  auto sink = make_board_event_sink([](BoardEvent event) { benchmark::DoNotOptimize(event); });
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto result = f.session->apply_board_op(board_op::RenameColumn{f.first_list, std::to_string(++n)}, sink);
    benchmark::DoNotOptimize(result);
    f.receiver->drain();
  }
}

void BM_SaverPass(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto saved = library_save_pass(*f.session);
    if (!saved || !*saved) state.SkipWithError("save failed");
  }
}

void BM_SaveFloor(benchmark::State& state) {
  auto& f = fixture();
  auto target = f.root / "floor.json";
  for (auto _ : state) {
    if (!keltro::bench::write_fsync_floor(target, f.value.dump(2))) state.SkipWithError("floor write failed");
  }
}

BENCHMARK(BM_EditBoardLockHold)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EditWhole)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SaverPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// Where a save's time goes: the board copy, the value tree (which the saver
// skips by writing the text directly), pretty-printing, the atomic write.
namespace {

void BM_PartBoardCopy(benchmark::State& state) {
  const Board& board = fixture().board;
  for (auto _ : state) {
    Board copy = board;
    benchmark::DoNotOptimize(copy);
  }
}

void BM_PartValueTree(benchmark::State& state) {
  const Board& board = fixture().board;
  for (auto _ : state) benchmark::DoNotOptimize(board_to_value(board));
}

void BM_PartTextFromBoard(benchmark::State& state) {
  const Board& board = fixture().board;
  for (auto _ : state) benchmark::DoNotOptimize(board_to_pretty_json(board));
}

void BM_PartTextFromValue(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(to_pretty_json(f.value));
}

void BM_PartWriteAtomic(benchmark::State& state) {
  auto& f = fixture();
  const std::string text = f.value.dump(2);
  for (auto _ : state) benchmark::DoNotOptimize(write_atomic(f.root / "part.json", text));
}

BENCHMARK(BM_PartBoardCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartValueTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartTextFromBoard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartTextFromValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartWriteAtomic)->Unit(benchmark::kMillisecond);

}  // namespace
