// Stop latency on air while the library is being replaced: cart_stop_all
// through the command bridge, as the page sends it, with four carts on air
// (one of them auto-next, so that its stop also arms the next card) on a
// board of the 8 MiB library (9,999 cards). The same stops run on a quiet
// program and while another thread imports that library in "overwrite"
// mode back to back (each import backs up library.json and writes it with
// fsync). The two cases take turns in blocks, so that a change of the
// machine's load touches both; a stop goes out every 20 ms. Goal: p99 during
// the imports within 2x of quiet.
//
//   build/dev/bench/stop_latency_bench [stops per case, default 400]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bridge/dispatcher.h"
#include "app/setup/setup_app.h"
#include "audio/testing/virtual_host.h"
#include "bench_stats.h"
#include "bench_support.h"
#include "core/board/board_json.h"
#include "core/board/library_text.h"
#include "support/board_cards.h"
#include "support/wav_file.h"
#include "support/board_value.h"

namespace {

using namespace keltro;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kCartsOnAir = 4;
constexpr int kBlock = 50;  // stops per turn of one case
constexpr auto kStopPeriod = std::chrono::milliseconds(20);

class NullApp final : public app::AppHandle {
 public:
  void emit(std::string_view, std::string payload) override { events_.fetch_add(payload.size() > 0 ? 1 : 0); }
  bool install_webview_guard() override { return false; }
  core::Status show_main_window() override { return core::ok(); }
  void exit(int) override {}
  core::Result<app::DialogChoice> show_dialog(const app::DialogRequest&) override { return app::DialogChoice{}; }
  core::Status open_url(std::string_view) override { return core::ok(); }

 private:
  std::atomic<std::uint64_t> events_{0};
};

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Program {
  bench::BenchFolder folder{bench::BenchFolder::DataFolder::yes};
  std::shared_ptr<audio::VirtualHost> host = [] {
    auto host = std::make_shared<audio::VirtualHost>();
    host->add_device(audio::stereo_device("speakers", "Speakers"));
    host->set_default("speakers");
    return host;
  }();
  std::shared_ptr<app::AppContext> context = [] {
    auto context = std::make_shared<app::AppContext>();
    context->app = std::make_shared<NullApp>();
    context->runtime = std::make_shared<app::Runtime>();
    return context;
  }();
  app::BackgroundThreads background = app::setup_app(*context, host);
  std::string tone = (folder.root() / "t.wav").string();
  std::string libraries[2];  // two variants of the 8 MiB library

  Program() {
    test::write_tone_wav(tone, test::Tone{.seconds = 1.0});
    for (int variant = 0; variant < 2; ++variant) libraries[variant] = library_text(variant);
  }
  ~Program() { background.stop(); }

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

  // Calls a command and waits for its answer; throws when it is a rejection.
  std::string call(const std::string& name, json args) {
    std::mutex mutex;
    std::condition_variable came;
    std::optional<app::Reply> reply;
    app::invoke_command(context, app::Call(name, std::move(args), [&](app::Reply r) {
                          std::lock_guard lock(mutex);
                          reply = std::move(r);
                          came.notify_one();
                        }));
    std::unique_lock lock(mutex);
    came.wait(lock, [&] { return reply.has_value(); });
    if (!reply->ok) throw std::runtime_error(name + ": " + reply->json);
    return reply->json;
  }

  void import(int variant) { call("library_import", {{"text", libraries[variant]}, {"mode", "overwrite"}}); }

  // Puts the carts on air: played, and reported once by the pump's pass.
  void play_carts() {
    for (int i = 0; i < kCartsOnAir; ++i) {
      call("cart_play", {{"cellId", "card-" + std::to_string(i)}, {"columnId", "l1"}, {"filePath", tone},
                         {"durationMs", 1000}});
    }
    const auto& audio = *context->states.audio;
    audio.playout->report_status(audio.sink);
    if (context->states.state->cards_on_air().size() < kCartsOnAir) throw std::runtime_error("carts not on air");
  }

  // One stop of every cart on air, timed from the call to its answer.
  double stop_all() {
    const auto start = Clock::now();
    call("cart_stop_all", json::object());
    return since_ms(start);
  }
};

// Imports back to back while `running`; counts them and their durations.
class Importer {
 public:
  explicit Importer(Program& program) : program_(program), thread_([this] { loop(); }) {}
  ~Importer() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      running_ = false;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Starts importing; returns once the first import is under way.
  void start() {
    std::unique_lock lock(mutex_);
    running_ = true;
    changed_.notify_all();
    const auto started = imports_started_;
    changed_.wait(lock, [&] { return imports_started_ > started; });
  }
  // Stops importing; returns once the import under way has ended.
  void stop() {
    std::unique_lock lock(mutex_);
    running_ = false;
    changed_.wait(lock, [&] { return !importing_; });
  }
  std::vector<double> import_ms() {
    std::lock_guard lock(mutex_);
    return import_ms_;
  }

 private:
  void loop() {
    int variant = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return running_ || quit_; });
      if (quit_) return;
      importing_ = true;
      ++imports_started_;
      changed_.notify_all();
      lock.unlock();
      const auto start = Clock::now();
      program_.import(variant);
      const double ms = since_ms(start);
      variant = 1 - variant;
      lock.lock();
      import_ms_.push_back(ms);
      importing_ = false;
      changed_.notify_all();
    }
  }

  Program& program_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  bool quit_ = false;
  bool importing_ = false;
  std::uint64_t imports_started_ = 0;
  std::vector<double> import_ms_;
  std::thread thread_;
};

void print_latency(const char* name, const std::vector<double>& ms) {
  std::printf("%-28s median %8.3f ms   p99 %8.3f ms   max %8.3f ms   (n=%zu)\n", name, bench::median(ms),
              bench::percentile(ms, 99.0), bench::percentile(ms, 100.0), ms.size());
}

}  // namespace

int main(int argc, char** argv) try {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int stops = std::max(kBlock, argc > 1 ? std::atoi(argv[1]) : 400);
  Program program;
  std::printf("cart_stop_all with %d carts on air, 9,999-card board, library text %.2f MiB; load average before: %s\n",
              kCartsOnAir, static_cast<double>(program.libraries[0].size()) / (1 << 20),
              bench::load_average().c_str());
  program.import(0);  // the board the stops play from, and a library.json to back up

  Importer importer(program);
  std::vector<double> quiet, importing;
  auto next_stop = Clock::now();
  auto run_block = [&](std::vector<double>& into) {
    for (int i = 0; i < kBlock; ++i) {
      program.play_carts();
      next_stop += kStopPeriod;
      std::this_thread::sleep_until(next_stop);
      into.push_back(program.stop_all());
    }
  };
  while (static_cast<int>(importing.size()) < stops) {
    run_block(quiet);
    importer.start();
    run_block(importing);
    importer.stop();
    next_stop = Clock::now();
  }

  print_latency("quiet", quiet);
  print_latency("during overwrite imports", importing);
  const auto imports = importer.import_ms();
  std::printf("%-28s median %8.1f ms   (n=%zu)\n", "one overwrite import", bench::median(imports), imports.size());
  std::printf("p99 during imports / quiet: %.2fx (goal: at most 2x)\n",
              bench::percentile(importing, 99.0) / bench::percentile(quiet, 99.0));
  std::printf("load average after: %s\n", bench::load_average().c_str());
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "stop_latency_bench: %s\n", e.what());
  return 1;
}
