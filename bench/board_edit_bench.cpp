// One edit on the largest board (16 lists, 9,999 cards) through the command
// host's pipes, next to its floor: the host answering an echo of the same
// size through the same writer and pipes. The edit renames a list (or, in
// turns with the echo, moves a card); its answer and its "board" event each
// carry the whole board.
//
// Goal: board_apply at most 3x the echo.
//
//   build/dev/bench/board_edit_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/host/host_process.h"
#include "bench_stats.h"
#include "bench_support.h"
#include "core/board/board_json.h"
#include "support/temp_dir.h"
#include "support/board_value.h"

namespace {

using namespace keltro;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Host {
  bench::BenchFolder folder;
  std::string first_list;
  std::vector<std::string> first_list_cards;
  std::unique_ptr<app::test::HostProcess> process = [this] {
    const auto dir = folder.root() / "Pendrawick/Quorvalen/Keltro";
    std::filesystem::create_directories(dir);
    const core::Board board = bench::large_board();
    first_list = board.columns.front().id;
    for (const core::Card& card : board.cards) {
      if (card.column == first_list) first_list_cards.push_back(card.id);
    }
    keltro::test::write_text(dir / "library.json", core::board_to_value(board)->dump(2));
    return std::make_unique<app::test::HostProcess>(std::vector<std::string>{"--data", folder.root().string()});
  }();
  std::int64_t next_id = 0;

  // The cards of the first list in turn (moving one to the end keeps the
  // order of the others, so each is moved once per round).
  const std::string& card_of_first_list(std::int64_t i) const {
    return first_list_cards[static_cast<std::size_t>(i) % first_list_cards.size()];
  }

  // Sends one request line and reads the output up to its answer without
  // parsing it (the reader's cost stays out of the figures); answers the
  // answer's size in bytes and the bytes of every line read.
  std::pair<std::size_t, std::size_t> round_trip(json request) {
    const std::int64_t id = ++next_id;
    request["id"] = id;
    process->send(request.dump());
    const std::string answer_start = R"({"id":)" + std::to_string(id) + ",";
    std::size_t total = 0;
    for (;;) {
      auto line = process->read_line(std::chrono::seconds(60));
      if (!line) std::abort();
      total += line->size() + 1;
      if (line->starts_with(answer_start)) {
        if (line->find(R"("ok":true)") == std::string::npos) std::abort();
        return {line->size(), total};
      }
    }
  }
};

Host& host() {
  static Host instance;
  static const bool loaded = [] {
    // The whole board comes back: a missing or unread library would make a
    // default board of a few hundred bytes and a meaningless figure.
    if (instance.round_trip({{"cmd", "board_load"}, {"args", json::object()}}).first < 1'000'000) std::abort();
    return true;
  }();
  (void)loaded;
  return instance;
}

std::size_t edit_answer_bytes = 0;

void BM_BoardApplyRenameThroughHostPipes(benchmark::State& state) {
  auto& h = host();
  std::int64_t i = 0;
  std::size_t answer = 0;
  std::size_t total = 0;
  for (auto _ : state) {
    auto [answer_bytes, all_bytes] = h.round_trip(
        {{"cmd", "board_apply"},
         {"args", {{"op", {{"op", "renameColumn"}, {"id", h.first_list}, {"name", "List " + std::to_string(++i)}}}}}});
    answer = answer_bytes;
    total = all_bytes;
  }
  edit_answer_bytes = answer;
  state.counters["answer_bytes"] = static_cast<double>(answer);
  state.counters["bytes_read"] = static_cast<double>(total);
}
BENCHMARK(BM_BoardApplyRenameThroughHostPipes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The floor: an answer of the edit's answer size, echoed by the host.
void BM_EchoOfTheSameAnswerThroughHostPipes(benchmark::State& state) {
  auto& h = host();
  if (edit_answer_bytes == 0) {
    // Run alone: measure one edit for its answer size.
    edit_answer_bytes = h.round_trip({{"cmd", "board_apply"},
                                      {"args", {{"op", {{"op", "renameColumn"}, {"id", h.first_list}, {"name", "x"}}}}}})
                            .first;
  }
  // The answer line without its frame ({"id":N,"ok":true,"value": ... }).
  const std::size_t value_bytes = edit_answer_bytes - std::string(R"({"id":1,"ok":true,"value":})").size();
  for (auto _ : state) benchmark::DoNotOptimize(h.round_trip({{"control", "echo"}, {"bytes", value_bytes}}));
  state.counters["answer_bytes"] = static_cast<double>(edit_answer_bytes);
}
BENCHMARK(BM_EchoOfTheSameAnswerThroughHostPipes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The edit and the echo of its answer's size in turns, each timed on its own,
// so that whatever else loads the machine falls on both alike. Argument 0
// renames a list, 1 moves a card to the end of its list (what is derived
// from the lists' cards is gathered again). Counters: the medians of both
// and their ratio.
void BM_EditAndEchoInTurns(benchmark::State& state) {
  auto& h = host();
  std::int64_t i = 0;
  std::vector<double> edits;
  std::vector<double> echoes;
  for (auto _ : state) {
    json op = {{"op", "renameColumn"}, {"id", h.first_list}, {"name", "List " + std::to_string(++i)}};
    if (state.range(0) == 1) op = {{"op", "moveCard"}, {"id", h.card_of_first_list(i)}, {"column", h.first_list}};
    const auto start = Clock::now();
    const auto answer = h.round_trip({{"cmd", "board_apply"}, {"args", {{"op", op}}}}).first;
    const auto edited = Clock::now();
    const std::size_t value_bytes = answer - std::string(R"({"id":1,"ok":true,"value":})").size();
    h.round_trip({{"control", "echo"}, {"bytes", value_bytes}});
    const auto echoed = Clock::now();
    edits.push_back(std::chrono::duration<double, std::milli>(edited - start).count());
    echoes.push_back(std::chrono::duration<double, std::milli>(echoed - edited).count());
  }
  const double edit = bench::median(edits);
  const double echo = bench::median(echoes);
  state.counters["edit_ms"] = edit;
  state.counters["echo_ms"] = echo;
  state.counters["ratio"] = echo > 0 ? edit / echo : 0;
}
BENCHMARK(BM_EditAndEchoInTurns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

}  // namespace
