// library.json of a 16-list, 9,999-card board: the save (serialise, atomic
// write with its flushes) next to the floor of serialising the same value and
// one write+fsync of the bytes; the load (read, parse, strict read and repair)
// next to a bare parse of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "core/board_json.h"
#include "core/data_dir.h"
#include "core/json_file.h"

namespace {

using namespace keltro::core;
namespace fs = std::filesystem;

struct Fixture {
  fs::path root;
  Board board;
  nlohmann::json value;
  std::string bytes;

  Fixture() {
    char pattern[] = "/tmp/keltro-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("ProgramData", root.c_str(), 1);
    board.columns = default_columns(1, 16);
    for (int i = 0; i < 9999; ++i) {
      Card card;
      card.id = new_id();
      card.label = "Station jingle number " + std::to_string(i);
      card.column = board.columns[static_cast<std::size_t>(i) % 16].id;
      card.artist = "Pendrawick Voices";
      card.filePath = "/home/studio/Audio/Jingles/jingle-" + std::to_string(i) + ".mp3";
      card.durationMs = 12345 + static_cast<std::uint64_t>(i);
      card.exists = true;
      card.position = 1000.0 * (i / 16 + 1);
      board.cards.push_back(std::move(card));
    }
    value = *board_to_value(board);
    bytes = *to_pretty_json(value);
    (void)write_library_file(value);
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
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
    std::string text = value->dump(2);
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("floor write failed");
    }
    ::close(fd);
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
