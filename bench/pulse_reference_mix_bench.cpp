// What the private sound server's sink plays against the offline mix, for
// the reference sequences of tests/support/reference_mix.h (fader drags,
// level moves, mute, starts beside a playing cart and on an idle list, a
// stop and a fade beside a playing cart, a level move at a cart's end, a
// cart that ends during a rewrite), each run `rounds` times through the
// program's own output layer and recorded from the sink's monitor. Per
// sequence: how many runs played exactly the mix, how many did so once the
// dropouts of a loaded machine were taken out (the stream ran dry or lost a
// piece, the whole mix going on as one), how many differed while the stream
// reported a change that reached the server too late, and how many differed
// otherwise (a fault of the mix: a step, a cut, a skip), with the first
// difference of each. The queue is the program's own unless a latency is
// given; real-time scheduling is asked for as the program does.
//
//   eval "$(scripts/pulse-server start)"
//   build/bench/pulse_reference_mix_bench [rounds, default 5] [latency ms]
//   scripts/pulse-server stop
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/output/pulse_host.h"
#include "audio/playback/engine.h"
#include "bench_stats.h"
#include "support/eventually.h"
#include "support/pulse_tools.h"
#include "support/reference_mix.h"
#include "support/temp_dir.h"

namespace {

using namespace keltro;
using namespace std::chrono_literals;

struct Tally {
  int exact = 0;
  int after_dropouts = 0;
  int late = 0;
  std::vector<std::string> differs;
};

}  // namespace

int main(int argc, char** argv) {
  if (!test::pulse_server_configured()) {
    std::fprintf(stderr, "PULSE_SERVER is not set: start a private server with scripts/pulse-server\n");
    return 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  audio::PulseOptions options;
  if (argc > 2) {
    options.latency = std::chrono::milliseconds(std::atoi(argv[2]));
    options.latency_without_realtime = options.latency;
  }
  test::TemporarySink sink("keltro_mix_" + std::to_string(getpid()), "Keltro Mix");
  if (!sink.loaded()) {
    std::fprintf(stderr, "cannot load a null sink\n");
    return 1;
  }
  auto host = std::make_shared<audio::PulseHost>(options);
  const auto sequences = test::reference_sequences();
  std::map<std::string, Tally> tallies;
  std::printf("%d rounds of %zu sequences on the private sound server; load average before: %s\n", rounds,
              sequences.size(), bench::load_average().c_str());
  for (int round = 0; round < rounds; ++round) {
    for (const test::Sequence& sequence : sequences) {
      Tally& tally = tallies[sequence.name];
      test::TempDir dir;
      std::map<std::string, std::string> paths;
      const test::Signals signals = test::write_carts(sequence, dir.path(), paths);
      test::MonitorRecording recording(sink.name(), dir.path() / "monitor.raw");
      auto engine = audio::AudioEngine::start(host, "pulse:" + sink.name(), 16);
      if (!engine || !test::preload(**engine, paths)) {
        tally.differs.push_back("cannot start the engine or pre-load the carts");
        continue;
      }
      // The idle sink's monitor delivers in bursts at first.
      if (!test::eventually([&] { return recording.samples().size() > test::kMixRate / 5 * 2; }, 10s)) {
        tally.differs.push_back("the monitor records nothing");
        continue;
      }
      const auto done = test::perform(
          **engine, sequence, paths,
          [](double ms) { std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(ms * 1000))); },
          [&](const std::string& cart) {
            test::eventually([&] {
              (*engine)->status();
              return !(*engine)->is_loaded(cart);
            }, 10s);
          });
      test::eventually([&] {
        (*engine)->status();
        return (*engine)->holds_no_carts();
      }, 10s);
      // Recorded up to a fifth of a second of silence after the last sound.
      test::eventually([&] {
        const auto samples = recording.samples();
        std::size_t last = samples.size();
        while (last > 0 && samples[last - 1] == 0.0f) --last;
        return last > 0 && samples.size() > last + test::kMixRate / 5 * 2;
      }, 15s);
      recording.stop();
      if (!done) {
        tally.differs.push_back(done.error());
        continue;
      }
      test::Dropouts dropouts;
      const auto difference = test::differs_from_offline_mix(recording.samples(), sequence.ops, signals, &dropouts);
      if (!difference) {
        ++(dropouts.empty() ? tally.exact : tally.after_dropouts);
      } else if ((*engine)->late_rewrites() > 0) {
        ++tally.late;
      } else {
        tally.differs.push_back(*difference);
      }
    }
  }
  int faults = 0;
  for (const test::Sequence& sequence : sequences) {
    const Tally& t = tallies[sequence.name];
    std::printf("%-45s exact %d, exact after dropouts %d, late %d, differs %zu\n", sequence.name.c_str(), t.exact,
                t.after_dropouts, t.late, t.differs.size());
    for (const auto& text : t.differs) std::printf("    %s\n", text.c_str());
    faults += static_cast<int>(t.differs.size());
  }
  std::printf("load average after: %s; %d runs differed with no late change reported\n",
              bench::load_average().c_str(), faults);
  return 0;
}
