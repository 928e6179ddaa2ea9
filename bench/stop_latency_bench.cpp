// Stop latency on air, through the command host (text lines in, lines out,
// as the page's calls and the tests travel): cart_stop_all with four carts
// on air (one of them auto-next, so that its stop also arms the next card)
// on a board of the 8 MiB library (9,999 cards), timed from the line's
// submission to its answer, and to the sink: the end of the first render of
// the virtual device (real-time clock, 10 ms periods) without sound, so a
// stop that reaches the playout at once is heard within one period. The same
// stops run on a quiet program and under each load, taking turns in blocks
// so that a change of the machine's load touches both; a stop goes out
// every 20 ms. Loads, each back to back on a thread of its own:
//   text imports   library_import of the 8 MiB text, "overwrite"
//   file imports   library_import_file of the same text from the import folder
//   board edits    bursts of ten board_apply renames of a list
//   card edits     bursts of ten board_apply tag changes of a card (each
//                  makes the text of its list, all 9,999 cards, anew)
// Goal: p99 under each load within 2x of quiet, at the sink and at the
// answer, on two and on four cores (taskset -c 0-1, taskset -c 0-3).
//
// With "pipe", every line is also written whole into a pipe that a thread of
// the bench reads and throws away, as the command host program writes its
// standard output to whoever runs it (a board event of 8 MiB per edit).
//
//   build/release/bench/stop_latency_bench [stops per case, default 200] [case: text|file|board|card|edits] [pipe]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/host/command_host.h"
#include "audio/testing/virtual_host.h"
#include "bench_stats.h"
#include "bench_support.h"
#include "core/board/board_json.h"
#include "core/board/library_text.h"
#include "core/platform/json_writer.h"
#include "support/board_cards.h"
#include "support/wav_file.h"
#include "support/board_value.h"

namespace {

using namespace keltro;
using Clock = std::chrono::steady_clock;

constexpr int kCartsOnAir = 4;
constexpr int kBlock = 50;  // stops per turn of one case
constexpr auto kStopPeriod = std::chrono::milliseconds(20);
constexpr int kEditBurst = 10;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The answers the host wrote: when each arrived, and whether it resolved.
class Answers {
 public:
  void take(std::string_view line) {
    if (!line.starts_with(R"({"id":)")) return;
    const auto now = Clock::now();
    const std::size_t comma = line.find(',');
    const int id = std::atoi(std::string(line.substr(6, comma - 6)).c_str());
    const bool ok = line.substr(comma, 10) == R"(,"ok":true)";
    std::lock_guard lock(mutex_);
    answers_[id] = {now, ok, ok ? std::string() : std::string(line.substr(0, 300))};
    came_.notify_all();
  }
  // Waits for the answer; throws when it is a rejection.
  Clock::time_point wait(int id) {
    std::unique_lock lock(mutex_);
    if (!came_.wait_for(lock, std::chrono::seconds(60), [&] { return answers_.contains(id); })) {
      throw std::runtime_error(fmt::format("no answer to call {}", id));
    }
    Answer answer = answers_[id];
    answers_.erase(id);
    if (!answer.ok) throw std::runtime_error(answer.line);
    return answer.at;
  }

 private:
  struct Answer {
    Clock::time_point at;
    bool ok = false;
    std::string line;
  };
  std::mutex mutex_;
  std::condition_variable came_;
  std::map<int, Answer> answers_;
};

// A pipe whose far end a thread reads to the end and throws away.
class DrainedPipe {
 public:
  DrainedPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_ = ends[0];
    write_ = ends[1];
    reader_ = std::thread([this] {
      std::vector<char> buffer(1 << 16);
      while (::read(read_, buffer.data(), buffer.size()) > 0) {
      }
    });
  }
  ~DrainedPipe() {
    ::close(write_);
    reader_.join();
    ::close(read_);
  }
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(write_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int read_ = -1;
  int write_ = -1;
  std::thread reader_;
};

bool g_pipe_lines = false;

struct Program {
  bench::BenchFolder folder{bench::BenchFolder::DataFolder::yes};
  Answers answers;
  std::optional<DrainedPipe> out = g_pipe_lines ? std::make_optional<DrainedPipe>() : std::nullopt;
  // The lines in their pieces: an answer is told by its start.
  host::CommandHost host{host::HostOptions{}, [this](const host::CommandHost::LinePieces& line) {
                           if (out) {
                             for (std::string_view piece : line) out->write(piece);
                             out->write("\n");
                           }
                           answers.take(line.front());
                         }};
  audio::VirtualHost& device = dynamic_cast<audio::VirtualHost&>(*host.output_host());
  std::string tone = (folder.root() / "t.wav").string();
  std::filesystem::path import_dir = folder.root() / "import";
  std::string import_args[2];  // the arguments of the two text imports
  std::size_t library_bytes = 0;
  std::atomic<int> next_id{1};

  Program() {
    test::write_tone_wav(tone, test::Tone{.seconds = 1.0});
    std::filesystem::create_directories(import_dir);
    for (int variant = 0; variant < 2; ++variant) {
      const std::string text = library_text(variant);
      library_bytes = text.size();
      std::ofstream(import_dir / fmt::format("library-{}.json", variant), std::ios::binary) << text;
      import_args[variant] = fmt::format(R"({{"text":{},"mode":"overwrite"}})", core::json_quote(text));
    }
    call("set_library_settings", fmt::format(R"({{"settings":{{"importPath":{}}}}})",
                                             core::json_quote(import_dir.string())));
  }

  // The 8 MiB board with every card on the tone; the first card is
  // auto-next. The labels are shortened just enough for the text to stay
  // within the import's 8 MiB limit.
  std::string library_text(int variant) const {
    core::Board board = test::eight_mebibyte_board(variant);
    for (auto& card : board.cards) card.filePath = tone;
    board.cards[0].autoNext = true;
    std::string text = core::board_to_value(board)->dump();
    if (text.size() > core::kLibraryMaxBytes) {
      const std::size_t over = text.size() - core::kLibraryMaxBytes;
      const std::size_t per_card = over / board.cards.size() + 1;
      for (std::size_t i = 1; i < board.cards.size(); ++i) {
        board.cards[i].label.resize(board.cards[i].label.size() - per_card);
      }
      text = core::board_to_value(board)->dump();
    }
    return text;
  }

  int send(std::string_view command, std::string_view args) {
    const int id = next_id++;
    host.submit(fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, command, args));
    return id;
  }
  Clock::time_point call(std::string_view command, std::string_view args = "{}") {
    return answers.wait(send(command, args));
  }

  void import_text(int variant) { call("library_import", import_args[variant]); }
  void import_file(int variant) {
    call("library_import_file", fmt::format(R"({{"name":"library-{}.json","mode":"overwrite"}})", variant));
  }
  void edit_burst(int round) {
    edits(round, R"({{"op":{{"op":"renameColumn","id":"l1","name":"Jingles {}"}}}})");
  }
  void card_edit_burst(int round) {
    edits(round, R"({{"op":{{"op":"updateCardTags","id":"card-100","label":"Tagged {}","artist":""}}}})");
  }
  // A burst of board_apply calls sent at once, numbered into `op`.
  void edits(int round, std::string_view op) {
    std::vector<int> ids;
    for (int i = 0; i < kEditBurst; ++i) {
      ids.push_back(send("board_apply", fmt::format(fmt::runtime(op), round * kEditBurst + i)));
    }
    for (int id : ids) answers.wait(id);
  }

  // Puts the carts on air: played, and reported once by the pump's pass.
  void play_carts() {
    for (int i = 0; i < kCartsOnAir; ++i) {
      call("cart_play", fmt::format(R"({{"cellId":"card-{}","columnId":"l1","filePath":{},"durationMs":1000}})", i,
                                    core::json_quote(tone)));
    }
    const auto& audio = *host.states().audio;
    audio.playout->report_status(audio.sink);
    // On air means heard: the device has played sound since the plays.
    const auto played = Clock::now();
    const auto limit = played + std::chrono::seconds(5);
    while (device.sound_mark("speakers").last_sound < played) {
      if (Clock::now() > limit) throw std::runtime_error("the carts were not heard");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  struct Stop {
    double answer_ms = 0;
    double sink_ms = 0;
  };
  // One stop of every cart on air, timed to its answer and to the sink.
  Stop stop_all() {
    const auto sent = Clock::now();
    const auto answered = call("cart_stop_all");
    // Two renders after the answer: the stop has reached the device.
    const auto renders = device.sound_mark("speakers").renders;
    while (device.sound_mark("speakers").renders < renders + 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto silence = device.sound_mark("speakers").silence_began;
    if (silence < sent) throw std::runtime_error("the carts were silent before the stop");
    return {ms_between(sent, answered), ms_between(sent, silence)};
  }
};

// Runs a load back to back on a thread of its own while started.
class Load {
 public:
  explicit Load(std::function<void(int round)> step) : step_(std::move(step)), thread_([this] { loop(); }) {}
  ~Load() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      running_ = false;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Starts; returns once the first step is under way.
  void start() {
    std::unique_lock lock(mutex_);
    running_ = true;
    changed_.notify_all();
    const auto started = steps_started_;
    changed_.wait(lock, [&] { return steps_started_ > started; });
  }
  // Stops; returns once the step under way has ended.
  void stop() {
    std::unique_lock lock(mutex_);
    running_ = false;
    changed_.wait(lock, [&] { return !busy_; });
  }
  std::vector<double> step_ms() {
    std::lock_guard lock(mutex_);
    return step_ms_;
  }
  std::string error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void loop() {
    int round = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return running_ || quit_; });
      if (quit_) return;
      busy_ = true;
      ++steps_started_;
      changed_.notify_all();
      lock.unlock();
      const auto start = Clock::now();
      std::string failed;
      try {
        step_(round++);
      } catch (const std::exception& e) {
        failed = e.what();
      }
      const double ms = ms_between(start, Clock::now());
      lock.lock();
      if (!failed.empty() && error_.empty()) error_ = failed;
      step_ms_.push_back(ms);
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::function<void(int)> step_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  bool quit_ = false;
  bool busy_ = false;
  std::uint64_t steps_started_ = 0;
  std::vector<double> step_ms_;
  std::string error_;
  std::thread thread_;
};

struct Stops {
  std::vector<double> answer;
  std::vector<double> sink;
  void add(const Program::Stop& stop) {
    answer.push_back(stop.answer_ms);
    sink.push_back(stop.sink_ms);
  }
};

void print_row(const char* name, const char* where, const std::vector<double>& ms) {
  std::printf("  %-14s %-7s median %8.2f ms   p99 %8.2f ms   max %8.2f ms   (n=%zu)\n", name, where,
              bench::median(ms), bench::percentile(ms, 99.0), bench::percentile(ms, 100.0), ms.size());
}

}  // namespace

int main(int argc, char** argv) try {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int stops = std::max(kBlock, argc > 1 ? std::atoi(argv[1]) : 200);
  g_pipe_lines = argc > 3 && std::string_view(argv[3]) == "pipe";
  Program program;
  std::printf("cart_stop_all through the command host%s, %d carts on air, 9,999-card board, library text %.2f MiB;"
              " %u processors; load average before: %s\n",
              g_pipe_lines ? " (lines written into a pipe)" : "", kCartsOnAir, static_cast<double>(program.library_bytes) / (1 << 20), std::thread::hardware_concurrency(),
              bench::load_average().c_str());
  program.import_text(0);  // the board the stops play from, and a library.json to back up

  struct Case {
    const char* name;
    std::function<void(int)> step;
  };
  const Case cases[] = {
      {"text imports", [&](int round) { program.import_text(round % 2); }},
      {"file imports", [&](int round) { program.import_file(round % 2); }},
      {"board edits", [&](int round) { program.edit_burst(round); }},
      {"card edits", [&](int round) { program.card_edit_burst(round); }},
  };
  std::printf("%-16s %-7s\n", "case", "at");
  const std::string only = argc > 2 ? argv[2] : "";
  for (const Case& load_case : cases) {
    if (!only.empty() && std::string(load_case.name).find(only) == std::string::npos) continue;
    Load load(load_case.step);
    Stops quiet, busy;
    auto next_stop = Clock::now();
    auto run_block = [&](Stops& into) {
      for (int i = 0; i < kBlock; ++i) {
        program.play_carts();
        next_stop += kStopPeriod;
        std::this_thread::sleep_until(next_stop);
        into.add(program.stop_all());
      }
    };
    while (static_cast<int>(busy.answer.size()) < stops) {
      run_block(quiet);
      load.start();
      run_block(busy);
      load.stop();
      next_stop = Clock::now();
    }
    if (!load.error().empty()) throw std::runtime_error(std::string(load_case.name) + ": " + load.error());
    std::printf("%s (one step: median %.1f ms, n=%zu)\n", load_case.name, bench::median(load.step_ms()),
                load.step_ms().size());
    print_row("quiet", "sink", quiet.sink);
    print_row("busy", "sink", busy.sink);
    print_row("quiet", "answer", quiet.answer);
    print_row("busy", "answer", busy.answer);
    std::printf("  p99 busy / quiet: sink %.2fx, answer %.2fx (goal: at most 2x)\n",
                bench::percentile(busy.sink, 99.0) / std::max(bench::percentile(quiet.sink, 99.0), 1.0),
                bench::percentile(busy.answer, 99.0) / std::max(bench::percentile(quiet.answer, 99.0), 1.0));
  }
  std::printf("load average after: %s\n", bench::load_average().c_str());
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "stop_latency_bench: %s\n", e.what());
  return 1;
}
