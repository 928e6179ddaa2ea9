// The audio callback of one engine playing 16 long carts while their refills
// decode, convert and append (a 44.1 kHz file on a 48 kHz device), next to
// the same 16 carts with their audio already complete (no refill running).
// Each refilled cart starts from its pre-loaded 7 s head, as the program
// pre-loads every card. Rendered on the virtual host's manual clock, one
// 10 ms buffer every millisecond (ten times real time, so the refills keep
// appending), on the thread that renders in the program: the main loop thread
// of the program's PulseAudio connection (PulseContext), which asks for
// real-time scheduling when it starts. The renders run from a timer of that
// loop, as the program's stream callbacks do. Where real time is refused, the
// thread keeps normal scheduling, as in the program, and the output says so
// (the `realtime` counter is 0; `priority` is the SCHED_FIFO priority when
// granted). The callback measures itself. Reported: the longest render and
// the renders over half the period (counters), beside the time per 10 ms
// buffer (the host's capture included).
//
// Needs a sound server to connect to (only the connection is used):
//   eval "$(scripts/pulse-server start)"
//   build/bench/render_refill_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//   scripts/pulse-server stop
#include <benchmark/benchmark.h>

#include <pulse/rtclock.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/output/pulse_context.h"
#include "audio/playback/engine.h"
#include "audio/testing/virtual_host.h"
#include "core/platform/realtime.h"
#include "support/wav_writer.h"

namespace {

using namespace keltro;
constexpr std::size_t kPeriod = 480;  // 10 ms at 48000 Hz
constexpr int kCarts = 16;
constexpr std::uint32_t kSeconds = 60;

// A 60 s tone at 44.1 kHz, made once.
const std::string& long_file() {
  static const std::string path = [] {
    auto dir = std::filesystem::temp_directory_path() / ("keltro-render-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "long.wav";
    auto samples = test::sine_wave(44100 * kSeconds, 2, 440.0, 44100, 0.05f);
    test::write_wav(file, test::WavFormat{44100, 2, test::WavSample::i16}, samples);
    static struct Cleanup {
      std::filesystem::path dir;
      ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{dir};
    return file.string();
  }();
  return path;
}

// The program's connection to the sound server, made once: its main loop
// thread is the one that renders.
audio::PulseContext& pulse() {
  static const std::shared_ptr<audio::PulseContext> context = [] {
    auto connected = audio::PulseContext::connect(audio::PulseOptions{});
    if (!connected) {
      throw std::runtime_error("no sound server to connect to (eval \"$(scripts/pulse-server start)\"): " +
                               connected.error());
    }
    return *connected;
  }();
  return *context;
}

// Renders `buffers` buffers of the card on the loop thread, one every
// millisecond, from a timer of the loop; answers the time each took.
std::vector<double> render_on_loop_thread(audio::PulseContext& loop, audio::VirtualHost& host,
                                          std::size_t buffers) {
  struct Run {
    audio::PulseContext* loop;
    audio::VirtualHost* host;
    std::size_t buffers;
    std::vector<double> seconds;
    std::size_t since_clear = 0;
    bool done = false;
    std::exception_ptr failure;
  } run{&loop, &host, buffers, {}, 0, false, nullptr};
  run.seconds.reserve(buffers);
  const auto tick = [](pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* user) {
    auto* run = static_cast<Run*>(user);
    const pa_usec_t next = pa_rtclock_now() + 1000;
    try {
      const auto started = std::chrono::steady_clock::now();
      run->host->render("card", kPeriod);
      run->seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      if (++run->since_clear == 1000) {
        run->host->clear_captured("card");
        run->since_clear = 0;
      }
    } catch (...) {
      run->failure = std::current_exception();
    }
    if (run->failure || run->seconds.size() == run->buffers) {
      run->done = true;
      run->loop->signal();
      return;
    }
    pa_context_rttime_restart(run->loop->context(), event, next);
  };
  audio::PulseContext::Lock lock(loop);
  pa_time_event* event = pa_context_rttime_new(loop.context(), pa_rtclock_now(), tick, &run);
  if (event == nullptr) throw std::runtime_error("cannot add a timer to the sound server's main loop");
  const bool finished = loop.wait(std::chrono::seconds(60), [&] { return run.done; });
  pa_threaded_mainloop_get_api(loop.loop())->time_free(event);
  if (run.failure) std::rethrow_exception(run.failure);
  if (!finished) throw std::runtime_error("the renders did not end within 60 s");
  return std::move(run.seconds);
}

void BM_RenderSixteenCarts(benchmark::State& state) {
  const bool refilling = state.range(0) != 0;
  audio::PulseContext& loop = pulse();
  // The loop thread asked when it started; rtkit answers within its timeout.
  const auto scheduling = loop.loop_scheduling(2 * core::kRtkitTimeout);
  if (!scheduling) throw std::runtime_error("the loop thread did not report its scheduling");
  auto host = std::make_shared<audio::VirtualHost>();
  host->add_device(audio::stereo_device("card", "Card"));
  host->set_default("card");
  auto engine = audio::AudioEngine::start(host, std::nullopt, kCarts);
  if (!engine) throw std::runtime_error(engine.error());
  // With refills each cart starts from its pre-loaded 7 s head, as the
  // program pre-loads every card; without, each start decodes the whole file
  // (no refill is started).
  const double head = refilling ? 7.0 : std::numeric_limits<double>::infinity();
  for (int k = 0; k < kCarts; ++k) {
    if (refilling) {
      if (auto loaded = (*engine)->preload(long_file(), head, false, 0); !loaded) throw std::runtime_error(loaded.error());
    }
    auto played = (*engine)->play("cart-" + std::to_string(k), long_file(), kSeconds * 1000, head, false, 0);
    if (!played) throw std::runtime_error(played.error());
  }
  const audio::RenderFigures before = (*engine)->render_figures();
  // Every buffer is rendered on the loop thread; the benchmark's loop takes
  // the times it measured.
  const std::vector<double> seconds =
      render_on_loop_thread(loop, *host, static_cast<std::size_t>(state.max_iterations));
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(seconds[i++]);
  // Said once in full; the label says it short.
  static const bool told = [&] {
    std::fprintf(stderr, "render thread (the sound server connection's main loop): %s%s\n",
                 core::describe_scheduling(*scheduling).c_str(),
                 scheduling->realtime ? "" : "; real time refused, so it renders with normal scheduling as the program then does");
    return true;
  }();
  (void)told;
  state.SetLabel(scheduling->realtime ? "SCHED_FIFO " + std::to_string(scheduling->priority)
                                      : "real time refused: normal scheduling");
  state.counters["realtime"] = scheduling->realtime ? 1 : 0;
  state.counters["priority"] = scheduling->priority;
  const audio::RenderFigures after = (*engine)->render_figures();
  state.counters["longest_render_us"] = static_cast<double>(after.longest_ns) / 1000.0;
  state.counters["late_renders"] = static_cast<double>(after.late_renders - before.late_renders);
  state.counters["renders"] = static_cast<double>(after.renders - before.renders);
  (*engine)->stop_all();
}
// 30 s of audio per repetition in 3 s: every refill appends about 15 pieces.
BENCHMARK(BM_RenderSixteenCarts)
    ->ArgName("refilling")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
