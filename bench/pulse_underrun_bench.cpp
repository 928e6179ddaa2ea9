// Sixteen lists on the air on the private sound server: the underruns per
// minute of playing, summed over the 16 streams, next to 16 pacat processes
// playing the same file with the same 30 ms target latency at the same
// moment on the same sinks, so a load burst meets both. Each list is its own
// engine (on one PulseHost, as in the program), four lists per null sink of
// the bench's own. Each round has two phases: no added load, and busy
// threads (one spinning thread per core of the bench's affinity, or as many
// as asked) started for that phase only. Which side starts first alternates
// over the rounds; the ratio keltro/pacat is given per round with its
// spread. The host's loop thread asks for real-time scheduling as in the
// program, or, with "normal", stays at normal priority (where it would be
// granted); what it got is read back from the kernel and printed. Pin with
// taskset to give both sides the same cores: pacat inherits the affinity.
// With "lone", one list and one pacat instead, each on a sink of its own
// whose monitor is recorded: beside the underruns, the silent time inside
// the tone (runs of 1 ms or more below 1e-4), per minute.
//
//   eval "$(scripts/pulse-server start)"
//   build/bench/pulse_underrun_bench [seconds per phase, default 15] [rounds, default 3]
//       [busy threads, default one per core] [realtime|normal, default realtime] [lone]
//   scripts/pulse-server stop
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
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
int lists = 16;  // 1 with "lone"
constexpr int kSinks = 4;

// The cores this process may run on (taskset narrows them).
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// `threads` spinning threads for as long as it lives.
class Load {
 public:
  explicit Load(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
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

bool ask_realtime = true;

// The 16 lists of the program, one cart each, until destroyed.
class KeltroLists {
 public:
  KeltroLists(const std::vector<std::string>& sinks, const std::string& file, int seconds) {
    audio::PulseOptions options;
    options.realtime = ask_realtime;
    auto host = std::make_shared<audio::PulseHost>(options);
    for (int list = 0; list < lists; ++list) {
      auto engine = audio::AudioEngine::start(host, "pulse:" + sinks[static_cast<std::size_t>(list % kSinks)], 16);
      if (!engine) throw std::runtime_error(engine.error());
      auto played =
          (*engine)->play("cart", file, static_cast<std::uint64_t>(seconds + 5) * 1000, 7.0, false, -60.0f);
      if (!played || !*played) throw std::runtime_error("play failed");
      engines_.push_back(*engine);
    }
    scheduling_ = bench::thread_scheduling("keltro-pulse");
  }
  const std::string& scheduling() const { return scheduling_; }
  ~KeltroLists() {
    for (const auto& engine : engines_) engine->stop_all();
  }
  std::uint64_t underruns() const {
    std::uint64_t n = 0;
    for (const auto& engine : engines_) {
      if (engine->stream_failed()) throw std::runtime_error("a stream failed");
      n += engine->underruns();
    }
    return n;
  }

 private:
  std::vector<std::shared_ptr<audio::AudioEngine>> engines_;
  std::string scheduling_;
};

// 16 pacat processes on the same sinks, until destroyed; underruns counted
// from their verbose output ("Stream underrun.").
class PacatPlayers {
 public:
  PacatPlayers(const std::vector<std::string>& sinks, const std::string& file, const std::filesystem::path& folder) {
    for (int list = 0; list < lists; ++list) {
      logs_.push_back(folder / ("pacat-" + std::to_string(list) + ".log"));
      std::vector<std::string> args = {"pacat", "-v", "--latency-msec=30", "--file-format=wav",
                                       "-d", sinks[static_cast<std::size_t>(list % kSinks)], file};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logs_.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      pid_t pid = -1;
      const int spawned = posix_spawnp(&pid, "pacat", &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (spawned != 0) throw std::runtime_error("cannot start pacat");
      children_.push_back(pid);
    }
  }
  ~PacatPlayers() {
    for (pid_t pid : children_) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::uint64_t underruns() const {
    for (pid_t pid : children_) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) throw std::runtime_error("pacat ended early");
    }
    std::uint64_t n = 0;
    for (const auto& log : logs_) {
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) n += line.find("Stream underrun") != std::string::npos;
    }
    return n;
  }

 private:
  std::vector<pid_t> children_;
  std::vector<std::filesystem::path> logs_;
};

struct Phase {
  double keltro_per_minute = 0;
  double pacat_per_minute = 0;
  std::string scheduling;
  // "lone": silent time inside the tone, ms per minute.
  double keltro_silent = 0;
  double pacat_silent = 0;
};

// Milliseconds of silence per minute in a recorded tone: runs of 1 ms or
// more whose samples all stay below 1e-4, between the tone's first and last
// loud sample.
double silent_ms_per_minute(const std::vector<float>& samples) {
  const std::size_t frames = samples.size() / 2;
  std::size_t first = 0, last = frames;
  while (first < frames && std::fabs(samples[2 * first]) < 0.05f) ++first;
  while (last > first && std::fabs(samples[2 * (last - 1)]) < 0.05f) --last;
  if (last <= first) return 0;
  std::size_t silent = 0, run = 0;
  for (std::size_t f = first; f < last; ++f) {
    const bool quiet = std::fabs(samples[2 * f]) < 1e-4f && std::fabs(samples[2 * f + 1]) < 1e-4f;
    run = quiet ? run + 1 : 0;
    if (run == 48) silent += 48;
    else if (run > 48) ++silent;
  }
  const double minutes = static_cast<double>(last - first) / 48000.0 / 60.0;
  return static_cast<double>(silent) / 48.0 / minutes;
}

// Both sides playing at once, `keltro_first` deciding which starts first;
// the underruns per minute of each over the same window, after a settling
// second.
Phase play_both(const std::vector<std::string>& sinks, const std::string& file, int seconds,
                const std::filesystem::path& folder, bool keltro_first) {
  // "lone": the list on the first sink, pacat on the second, both recorded.
  const bool lone = lists == 1;
  const std::vector<std::string> ours = lone ? std::vector<std::string>{sinks[0]} : sinks;
  const std::vector<std::string> theirs = lone ? std::vector<std::string>{sinks[1]} : sinks;
  std::unique_ptr<test::MonitorRecording> ours_heard, theirs_heard;
  if (lone) {
    ours_heard = std::make_unique<test::MonitorRecording>(sinks[0], folder / "ours.raw");
    theirs_heard = std::make_unique<test::MonitorRecording>(sinks[1], folder / "theirs.raw");
  }
  std::unique_ptr<KeltroLists> keltro;
  std::unique_ptr<PacatPlayers> pacat;
  if (keltro_first) keltro = std::make_unique<KeltroLists>(ours, file, seconds);
  pacat = std::make_unique<PacatPlayers>(theirs, file, folder);
  if (!keltro_first) keltro = std::make_unique<KeltroLists>(ours, file, seconds);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t keltro_before = keltro->underruns();
  const std::uint64_t pacat_before = pacat->underruns();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const std::uint64_t keltro_after = keltro->underruns();
  const std::uint64_t pacat_after = pacat->underruns();
  const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60.0;
  Phase phase{static_cast<double>(keltro_after - keltro_before) / minutes,
              static_cast<double>(pacat_after - pacat_before) / minutes, keltro->scheduling()};
  if (lone) {
    // Both are cut off alike at the window's end; the tone's last loud
    // sample bounds what is counted.
    ours_heard->stop();
    theirs_heard->stop();
    phase.keltro_silent = silent_ms_per_minute(ours_heard->samples());
    phase.pacat_silent = silent_ms_per_minute(theirs_heard->samples());
  }
  return phase;
}

// Per phase kind: both sides' figures and the ratio of each round where
// pacat had underruns.
struct Series {
  std::vector<double> keltro, pacat, ratio, keltro_silent, pacat_silent, silent_ratio;
  std::vector<std::string> scheduling;
  void add(const Phase& phase) {
    if (std::find(scheduling.begin(), scheduling.end(), phase.scheduling) == scheduling.end()) {
      scheduling.push_back(phase.scheduling);
    }
    keltro.push_back(phase.keltro_per_minute);
    if (lists == 1) {
      keltro_silent.push_back(phase.keltro_silent);
      pacat_silent.push_back(phase.pacat_silent);
      if (phase.pacat_silent > 0) silent_ratio.push_back(phase.keltro_silent / phase.pacat_silent);
    }
    pacat.push_back(phase.pacat_per_minute);
    if (phase.pacat_per_minute > 0) ratio.push_back(phase.keltro_per_minute / phase.pacat_per_minute);
  }
  void print(const std::string& name) const {
    std::string got;
    for (const auto& text : scheduling) got += (got.empty() ? "" : ", ") + text;
    std::printf("%s: the loop thread ran %s\n", name.c_str(), got.c_str());
    const std::string count = std::to_string(lists);
    bench::print_figure("keltro, " + count + " list(s), " + name, keltro, "underruns/min");
    bench::print_figure("pacat x" + count + " at the same time, " + name, pacat, "underruns/min");
    if (!keltro_silent.empty()) {
      bench::print_figure("keltro silent time, " + name, keltro_silent, "ms/min");
      bench::print_figure("pacat silent time, " + name, pacat_silent, "ms/min");
      if (!silent_ratio.empty()) bench::print_figure("silent time keltro/pacat per round, " + name, silent_ratio, "x");
    }
    if (!ratio.empty()) {
      bench::print_figure("ratio keltro/pacat per round, " + name, ratio, "x");
    } else {
      std::printf("ratio keltro/pacat, %s: no round where pacat had an underrun (keltro total %.1f/min)\n",
                  name.c_str(), std::accumulate(keltro.begin(), keltro.end(), 0.0));
    }
    if (ratio.size() < keltro.size() && !ratio.empty()) {
      std::printf("  (%zu of %zu rounds left out: pacat had no underrun)\n", keltro.size() - ratio.size(),
                  keltro.size());
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 15;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const unsigned busy = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : usable_cores();
  ask_realtime = !(argc > 4 && std::string(argv[4]) == "normal");
  if (argc > 5 && std::string(argv[5]) == "lone") lists = 1;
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
  std::printf("%d list(s) and %d pacat at once on the private sound server, %d s per phase, %d rounds, "
              "%u busy threads on %u cores, real-time %s; load average before: %s\n",
              lists, lists, seconds, rounds, busy, usable_cores(), ask_realtime ? "asked for" : "not asked for",
              bench::load_average().c_str());
  Series loaded, idle;
  std::vector<std::string> loads;
  for (int r = 0; r < rounds; ++r) {
    const bool keltro_first = r % 2 == 0;
    {
      Load load(busy);
      loaded.add(play_both(sinks, file, seconds, folder.path(), keltro_first));
      loads.push_back(bench::load_average());
    }
    idle.add(play_both(sinks, file, seconds, folder.path(), !keltro_first));
  }
  loaded.print(std::to_string(busy) + " busy threads");
  idle.print("no added load");
  for (const auto& load : loads) std::printf("load average after a loaded round: %s\n", load.c_str());
  return 0;
}
