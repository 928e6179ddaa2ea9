// Sixteen lists on the air on the private sound server while every core is
// busy with other work: the underruns the server reports per minute of
// playing, summed over the 16 streams, next to 16 pacat processes playing the
// same file with the same 30 ms target latency under the same load. Each
// list is its own engine, four lists per null sink of the bench's own; the
// load is one spinning thread per core, started by the bench for each phase
// only. The phases take turns over the rounds. Also: the same with no load.
//
//   eval "$(scripts/pulse-server start)"
//   build/bench/pulse_underrun_bench [seconds per phase, default 20] [rounds, default 3]
//   scripts/pulse-server stop
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/output/pulse_host.h"
#include "audio/playback/engine.h"
#include "bench_stats.h"
#include "support/pulse_tools.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace {

using namespace keltro;
using Clock = std::chrono::steady_clock;
constexpr int kLists = 16;
constexpr int kSinks = 4;

// One spinning thread per core for as long as it lives.
class Load {
 public:
  explicit Load(bool on) {
    if (!on) return;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      threads_.emplace_back([this, i] {
        std::vector<double> scratch(1 << 16, 1.0 + i);
        std::size_t k = 0;
        while (!stop_.load(std::memory_order_relaxed)) {
          scratch[k % scratch.size()] = std::sqrt(scratch[(k * 7919) % scratch.size()] + 1.0);
          ++k;
        }
      });
    }
  }
  ~Load() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The 16 lists of the program, one cart each; answers the underruns per
// minute over the phase (after a one-second settling).
double play_lists(const std::vector<std::string>& sinks, const std::string& file, int seconds) {
  auto host = std::make_shared<audio::PulseHost>();
  std::vector<std::shared_ptr<audio::AudioEngine>> engines;
  for (int list = 0; list < kLists; ++list) {
    auto engine = audio::AudioEngine::start(host, "pulse:" + sinks[static_cast<std::size_t>(list % kSinks)], 16);
    if (!engine) throw std::runtime_error(engine.error());
    auto played = (*engine)->play("cart", file, static_cast<std::uint64_t>(seconds + 5) * 1000, 7.0, false, -60.0f);
    if (!played || !*played) throw std::runtime_error("play failed");
    engines.push_back(*engine);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::uint64_t before = 0;
  for (const auto& engine : engines) before += engine->underruns();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60.0;
  std::uint64_t after = 0;
  for (const auto& engine : engines) {
    after += engine->underruns();
    if (engine->stream_failed()) throw std::runtime_error("a stream failed");
  }
  for (const auto& engine : engines) engine->stop_all();
  return static_cast<double>(after - before) / minutes;
}

// 16 pacat processes on the same sinks; underruns counted from their verbose
// output ("Stream underrun."), the first second left out as above.
double play_pacat(const std::vector<std::string>& sinks, const std::string& file, int seconds,
                  const std::filesystem::path& folder) {
  std::vector<pid_t> children;
  std::vector<std::filesystem::path> logs;
  for (int list = 0; list < kLists; ++list) {
    logs.push_back(folder / ("pacat-" + std::to_string(list) + ".log"));
    std::vector<std::string> args = {"pacat", "-v", "--latency-msec=30", "--file-format=wav",
                                     "-d", sinks[static_cast<std::size_t>(list % kSinks)], file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logs.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "pacat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start pacat");
    children.push_back(pid);
  }
  auto count = [&] {
    std::uint64_t n = 0;
    for (const auto& log : logs) {
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) n += line.find("Stream underrun") != std::string::npos;
    }
    return n;
  };
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t before = count();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60.0;
  const std::uint64_t after = count();
  for (pid_t pid : children) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) throw std::runtime_error("pacat ended early");
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  return static_cast<double>(after - before) / minutes;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (!test::pulse_server_configured()) {
    std::fprintf(stderr, "no private sound server: eval \"$(scripts/pulse-server start)\" first\n");
    return 2;
  }
  test::TempDir folder;
  const auto file = (folder / "tone.wav").string();
  test::write_wav(file, test::WavFormat{48000, 2, test::WavSample::i16},
                  test::sine_wave(48000 * static_cast<std::size_t>(seconds + 10), 2, 440.0, 48000, 0.2f));
  const std::string tag = std::to_string(::getpid());
  std::vector<std::unique_ptr<test::TemporarySink>> owned;
  std::vector<std::string> sinks;
  for (int s = 0; s < kSinks; ++s) {
    owned.push_back(std::make_unique<test::TemporarySink>("keltro_bench_" + tag + "_" + std::to_string(s)));
    if (!owned.back()->loaded()) throw std::runtime_error("cannot load a null sink");
    sinks.push_back(owned.back()->name());
  }
  std::printf("16 lists on the private sound server, %d s per phase, %d rounds, %u load threads; load average before: %s\n",
              seconds, rounds, std::thread::hardware_concurrency(), bench::load_average().c_str());
  std::vector<double> keltro_loaded, pacat_loaded, keltro_idle, pacat_idle;
  std::vector<std::string> loads;
  for (int r = 0; r < rounds; ++r) {
    {
      Load load(true);
      keltro_loaded.push_back(play_lists(sinks, file, seconds));
      pacat_loaded.push_back(play_pacat(sinks, file, seconds, folder.path()));
      loads.push_back(bench::load_average());
    }
    keltro_idle.push_back(play_lists(sinks, file, seconds));
    pacat_idle.push_back(play_pacat(sinks, file, seconds, folder.path()));
  }
  bench::print_figure("keltro, 16 lists, cores busy", keltro_loaded, "underruns/min");
  bench::print_figure("pacat x16, cores busy (floor)", pacat_loaded, "underruns/min");
  bench::print_figure("keltro, 16 lists, no added load", keltro_idle, "underruns/min");
  bench::print_figure("pacat x16, no added load", pacat_idle, "underruns/min");
  for (const auto& load : loads) std::printf("load average after a loaded round: %s\n", load.c_str());
  return 0;
}
