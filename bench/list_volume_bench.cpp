// 16 lists moving their faders (non-persistent changes, back to back: harder
// than 30 Hz) while a cart plays on each: the time from set_list_volume to
// the new gain in the list's engine, and whether any sequence number is lost.
// Every call is timed on its own: FaderMoveCheck reports the percentiles of
// the per-call latency over all threads and runs (p50_us ... max_us), next to
// the floor, the engine's own gain store (AudioEngine::set_master_gain) timed
// the same way by the same threads, and next to the same moves made while
// another thread stores a list level back to back (each stored change waits
// for its write of settings.json before the next, so that a write is in
// progress nearly all the time): set_list_volume_storing, with the number of
// writes made meanwhile (stores).
//
//   build/bench/list_volume_bench

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/testing/virtual_host.h"
#include "bench_stats.h"
#include "playout/playout_state.h"

namespace keltro::playout {
namespace {

namespace fs = std::filesystem;
constexpr int kLists = 16;

struct Mixer {
  fs::path folder;
  std::shared_ptr<audio::VirtualHost> host =
      std::make_shared<audio::VirtualHost>(audio::VirtualClock::RealTime);
  std::shared_ptr<PlayoutState> state;
  std::vector<std::shared_ptr<audio::AudioEngine>> engines;
  std::mutex seq_mutex;
  std::vector<std::uint64_t> seqs;
  // Per-call latencies in microseconds, by what was called (under seq_mutex).
  std::map<std::string, std::vector<double>> latencies;
  // Levels stored back to back by a thread of its own while faders move.
  std::jthread storer;
  std::uint64_t stores = 0;

  Mixer() {
    folder = fs::temp_directory_path() / ("keltro-volume-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ::setenv("ProgramData", folder.c_str(), 1);
    const std::string tone = (folder / "tone.wav").string();
    const std::string make = "sox -q -n -r 48000 -c 2 -b 16 '" + tone + "' synth 60 sine 440 vol 0.5";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("sox failed");
    host->add_device(audio::stereo_device("card", "Card"));
    host->set_default("card");
    state = PlayoutState::create(host);
    for (int list = 0; list < kLists; ++list) {
      const std::string id = "L" + std::to_string(list);
      if (auto played = state->cart_play("c" + id, id, tone, 60000, nullptr); !played) {
        throw std::runtime_error(played.error());
      }
      engines.push_back(state->list_engine(id, nullptr).value());
    }
  }
  ~Mixer() {
    (void)state->cart_stop_all(nullptr);
    engines.clear();
    state.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

Mixer* mixer = nullptr;

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// One mixer for every run, so that the sequence numbers of all runs come
// from one state. The other threads wait for it at the loop's start.
void make_mixer(const benchmark::State& bench) {
  if (bench.thread_index() == 0 && mixer == nullptr) mixer = new Mixer();
}

void keep_latencies(const std::string& name, const std::vector<double>& us) {
  std::lock_guard lock(mixer->seq_mutex);
  auto& all = mixer->latencies[name];
  all.insert(all.end(), us.begin(), us.end());
}

// The fader moves of one thread, timed call by call under `name`.
void move_faders(benchmark::State& bench, const std::string& name) {
  const int list = bench.thread_index() % kLists;
  const std::string id = "L" + std::to_string(list);
  std::vector<std::uint64_t> seqs;
  std::vector<double> us;
  float volume = 0.0f;
  for (auto _ : bench) {
    volume = volume >= 4.0f ? 0.0f : volume + 0.01f;
    const auto start = Clock::now();
    auto result = mixer->state->set_list_volume(id, volume, false, nullptr);
    us.push_back(micros(Clock::now() - start));
    if (!result || mixer->engines[static_cast<std::size_t>(list)]->master_gain() != result->volume) {
      bench.SkipWithError("gain not applied");
      break;
    }
    seqs.push_back(result->seq);
  }
  keep_latencies(name, us);
  {
    std::lock_guard lock(mixer->seq_mutex);
    mixer->seqs.insert(mixer->seqs.end(), seqs.begin(), seqs.end());
  }
}

void FaderMove(benchmark::State& bench) {
  make_mixer(bench);
  move_faders(bench, "set_list_volume");
}

// Stores the level of a list without an engine, one write after the other,
// until stopped.
void store_levels(std::stop_token stop) {
  float volume = 0.0f;
  std::vector<std::uint64_t> seqs;
  while (!stop.stop_requested()) {
    volume = volume >= 4.0f ? 0.0f : volume + 0.01f;
    auto result = mixer->state->set_list_volume("stored", volume, true, nullptr);
    if (!result) break;  // answered once written
    seqs.push_back(result->seq);
  }
  std::lock_guard lock(mixer->seq_mutex);
  mixer->stores += seqs.size();
  mixer->seqs.insert(mixer->seqs.end(), seqs.begin(), seqs.end());
}

void FaderMoveWhileStoring(benchmark::State& bench) {
  make_mixer(bench);
  if (bench.thread_index() == 0) mixer->storer = std::jthread(store_levels);
  move_faders(bench, "set_list_volume_storing");
  // The loop ends for every thread at once.
  if (bench.thread_index() == 0) {
    mixer->storer.request_stop();
    mixer->storer.join();
  }
}

// The floor: the same threads storing the gain straight into their engine.
void GainStoreFloor(benchmark::State& bench) {
  make_mixer(bench);
  auto& engine = *mixer->engines[static_cast<std::size_t>(bench.thread_index() % kLists)];
  std::vector<double> us;
  float volume = 0.0f;
  for (auto _ : bench) {
    volume = volume >= 4.0f ? 0.0f : volume + 0.01f;
    const auto start = Clock::now();
    engine.set_master_gain(volume);
    us.push_back(micros(Clock::now() - start));
  }
  keep_latencies("floor", us);
}

void FaderMoveCheck(benchmark::State& bench) {
  // Runs after FaderMove: the sequence numbers handed out must be
  // consecutive, none lost and none repeated.
  for (auto _ : bench) {
  }
  if (mixer == nullptr) return;
  auto& seqs = mixer->seqs;
  std::sort(seqs.begin(), seqs.end());
  std::uint64_t lost = 0;
  for (std::size_t i = 1; i < seqs.size(); ++i) lost += seqs[i] - seqs[i - 1] - 1;
  const bool repeated = std::adjacent_find(seqs.begin(), seqs.end()) != seqs.end();
  bench.counters["changes"] = static_cast<double>(seqs.size());
  bench.counters["lost_seq"] = static_cast<double>(lost);
  bench.counters["repeated_seq"] = repeated ? 1 : 0;
  bench.counters["stores"] = static_cast<double>(mixer->stores);
  for (const auto& [name, us] : mixer->latencies) {
    for (double p : {50.0, 90.0, 99.0, 99.9}) {
      bench.counters[name + "_p" + keltro::bench::format_percent(p) + "_us"] = keltro::bench::percentile(us, p);
    }
    bench.counters[name + "_max_us"] = keltro::bench::percentile(us, 100.0);
  }
  delete mixer;
  mixer = nullptr;
}

BENCHMARK(FaderMove)->Threads(kLists)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(FaderMoveWhileStoring)->Threads(kLists)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GainStoreFloor)->Threads(kLists)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(FaderMoveCheck)->Iterations(1);

}  // namespace
}  // namespace keltro::playout
