// The command bridge: a call's round trip through the dispatcher next to the
// bare work (sync on the caller's thread, and on the blocking pool); the
// JSON writer on a full board next to nlohmann's dump; board_apply on a full
// board (a list renamed, a card moved) next to the edit alone; a library
// check of an 8 MiB text next to the check alone.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "app/bridge/dispatcher.h"
#include "app/json/board_records.h"
#include "app/setup/setup_app.h"
#include "audio/testing/virtual_host.h"
#include "bench_support.h"
#include "core/board/board_json.h"
#include "core/board/import_folder.h"
#include "core/board/library_text.h"
#include "playout/library_import.h"
#include "support/board_session.h"
#include "support/board_value.h"

namespace {

using namespace keltro;
using nlohmann::json;

class NullApp final : public app::AppHandle {
 public:
  void emit(std::string_view, std::string payload) override { benchmark::DoNotOptimize(payload.data()); }
  bool install_webview_guard() override { return false; }
  core::Status show_main_window() override { return core::ok(); }
  void exit(int) override {}
  core::Result<app::DialogChoice> show_dialog(const app::DialogRequest&) override { return app::DialogChoice{}; }
  core::Status open_url(std::string_view) override { return core::ok(); }
};

// One process-wide context with the set-up step run in a temporary data folder.
struct Bridge {
  // Members are built in this order: the folder must exist and be set as the data folder before
  // setup_app runs. Destruction goes the other way, so the background threads' handle goes first
  // and the folder is removed last.
  bench::BenchFolder folder{bench::BenchFolder::DataFolder::yes};
  std::shared_ptr<app::AppContext> context = [] {
    auto context = std::make_shared<app::AppContext>();
    context->app = std::make_shared<NullApp>();
    context->runtime = std::make_shared<app::Runtime>();
    return context;
  }();
  app::BackgroundThreads background = app::setup_app(*context, std::make_shared<audio::VirtualHost>());
};

// Set-up runs inside the first call. Benchmarks therefore call this before their loop, even where
// the result is dropped, to keep set-up out of the timings.
Bridge& bridge() {
  static Bridge instance;
  return instance;
}

// Calls a command and waits for its reply; answers the reply's size.
std::size_t round_trip(const std::string& name, json args) {
  std::mutex mutex;
  std::condition_variable arrived;
  bool done = false;
  std::size_t bytes = 0;
  // The mutex is not held during this call: a sync command replies on this same thread, and the
  // callback's lock would then deadlock. The callback refers to locals of this frame, so the
  // function must not return before the reply has come.
  app::invoke_command(bridge().context, app::Call(name, std::move(args), [&](app::Reply reply) {
                        std::lock_guard lock(mutex);
                        bytes = reply.json.size();
                        done = true;
                        // Notified while the lock is still held, so that the waiter cannot return
                        // and destroy the condition variable during the call.
                        arrived.notify_one();
                      }));
  std::unique_lock lock(mutex);
  // The predicate covers a reply that came before the wait began, whose notification nobody would
  // have heard, as well as spurious wake-ups.
  arrived.wait(lock, [&] { return done; });
  return bytes;
}

void BM_AppVersionThroughDispatcher(benchmark::State& state) {
  bridge();
  for (auto _ : state) benchmark::DoNotOptimize(round_trip("app_version", json::object()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppVersionThroughDispatcher);

void BM_AppVersionBare(benchmark::State& state) {
  for (auto _ : state) {
    app::JsonText text = app::json_string("35.1204");
    benchmark::DoNotOptimize(text.text.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppVersionBare);

// A blocking-pool command: list_import_files (reads settings.json, no folder set).
void BM_BlockingCommandThroughDispatcher(benchmark::State& state) {
  bridge();
  for (auto _ : state) benchmark::DoNotOptimize(round_trip("list_import_files", json::object()));
  state.SetItemsProcessed(state.iterations());
}
// Wall time is used because the work runs on a pool thread, whose CPU time the benchmark thread's
// own clock does not count.
BENCHMARK(BM_BlockingCommandThroughDispatcher)->UseRealTime();

void BM_BlockingCommandBare(benchmark::State& state) {
  bridge();
  for (auto _ : state) {
    auto listing = core::list_import_folder(core::load_library_settings());
    benchmark::DoNotOptimize(listing.has_value());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockingCommandBare);

void BM_WriterFullBoard(benchmark::State& state) {
  const core::Board board = bench::large_board();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = app::board_json(board);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriterFullBoard)->Unit(benchmark::kMillisecond);

void BM_NlohmannDumpFullBoard(benchmark::State& state) {
  // The value tree is built before the loop, so only the dump is timed, whereas the writer above
  // starts from the board itself.
  const json value = *core::board_to_value(bench::large_board());
  for (auto _ : state) {
    std::string text = value.dump();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_NlohmannDumpFullBoard)->Unit(benchmark::kMillisecond);

// The board in memory: 16 lists, 9,999 cards; the edit renames a list.
bool load_large_board() {
  auto session = bridge().context->states.state;
  return keltro::test::put_board(*session, bench::large_board()).has_value();
}

json rename_op(const std::string& list_id, std::int64_t i) {
  return {{"op", "renameColumn"}, {"id", list_id}, {"name", "List " + std::to_string(i)}};
}

void BM_BoardApplyThroughDispatcher(benchmark::State& state) {
  if (!load_large_board()) {
    state.SkipWithError("board not loaded");
    return;
  }
  // The first key of the selection serves as the list's id, so the selection must not be empty
  // once the board is loaded.
  const std::string list = bridge().context->states.state->current_selection().begin()->first;
  std::int64_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) bytes = round_trip("board_apply", {{"op", rename_op(list, ++i)}});
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BoardApplyThroughDispatcher)->Unit(benchmark::kMillisecond);

// A card of the first list moved to its end, each in turn.
void BM_BoardApplyMoveThroughDispatcher(benchmark::State& state) {
  if (!load_large_board()) {
    state.SkipWithError("board not loaded");
    return;
  }
  // Ids are read back from the loaded board because large_board makes new ones on each call.
  const auto board = *keltro::test::board_copy(*bridge().context->states.state);
  const std::string list = board.columns.front().id;
  std::vector<std::string> cards;
  for (const auto& card : board.cards) {
    // Cards are dealt to the 16 lists in turn, so the first list gets numbers 0, 16, ... 9984,
    // which is 625 cards.
    if (card.column == list) cards.push_back(card.id);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps round: with 625 cards, the 626th move takes the first card again. The list
    // must hold at least one card, or the remainder would divide by zero.
    round_trip("board_apply", {{"op", {{"op", "moveCard"}, {"id", cards[i++ % cards.size()]}, {"column", list}}}});
  }
}
BENCHMARK(BM_BoardApplyMoveThroughDispatcher)->Unit(benchmark::kMillisecond);

void BM_BoardApplyEditAlone(benchmark::State& state) {
  if (!load_large_board()) {
    state.SkipWithError("board not loaded");
    return;
  }
  auto session = bridge().context->states.state;
  const std::string list = session->current_selection().begin()->first;
  const auto sink = core::make_board_event_sink([](core::BoardEvent event) { benchmark::DoNotOptimize(&event); });
  std::int64_t i = 0;
  for (auto _ : state) {
    // Calls the session directly, with no JSON arguments or reply. The counter gives each rename a
    // new name, as in the dispatcher's benchmark.
    auto applied = session->apply_board_op(core::board_op::RenameColumn{list, "List " + std::to_string(++i)}, sink);
    benchmark::DoNotOptimize(applied.has_value());
  }
}
BENCHMARK(BM_BoardApplyEditAlone)->Unit(benchmark::kMillisecond);

// An 8 MiB library: 16 lists, 9,999 cards with long file paths.
const std::string& large_library_text() {
  static const std::string text = [] {
    json value = *core::board_to_value(bench::large_board());
    // Pad the file paths so that the text comes just under the limit.
    const std::size_t bare = value.dump(2).size();
    // The bare size is measured with the same indent as the final text, and each 'x' adds one
    // byte. The division rounds down, so the result stays at least 4096 bytes under the limit. If
    // the bare text were 4,000,000 bytes, 4,384,512 would be left for 9,999 cards: 438 each,
    // ending 9,046 bytes below 8 MiB. The bare text must itself be smaller than the limit less
    // 4096, or the unsigned subtraction wraps.
    const std::string padding((core::kLibraryMaxBytes - 4096 - bare) / value["cards"].size(), 'x');
    for (json& card : value["cards"]) card["filePath"] = card["filePath"].get<std::string>() + padding;
    return value.dump(2);
  }();
  return text;
}

void BM_LibraryCheckThroughDispatcher(benchmark::State& state) {
  bridge();
  const json args = {{"text", large_library_text()}, {"mode", "check"}};
  // round_trip takes its arguments by value, so each pass also copies the whole library text, and
  // that copy is part of the figure.
  for (auto _ : state) benchmark::DoNotOptimize(round_trip("library_import", args));
  state.counters["text_bytes"] = static_cast<double>(large_library_text().size());
}
BENCHMARK(BM_LibraryCheckThroughDispatcher)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryCheckAlone(benchmark::State& state) {
  auto& context = *bridge().context;
  const auto& audio = *context.states.audio;
  for (auto _ : state) {
    // Uses the same session, playout and sink as the context holds, and the same text and mode as
    // the command above, but with no argument copy or reply to wait for.
    auto checked = playout::import_library(*context.states.state, *audio.playout, context.states.board, audio.sink,
                                           large_library_text(), playout::ImportMode::check);
    benchmark::DoNotOptimize(checked.has_value());
  }
}
BENCHMARK(BM_LibraryCheckAlone)->Unit(benchmark::kMillisecond);

}  // namespace
