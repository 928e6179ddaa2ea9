// How promptly a list answers on the private sound server, next to a
// resident bare client doing the same at the same moment on the twin sink:
// a client already connected that opens a stream of 30 ms target latency
// when a cart starts and flushes that stream when it stops. Per trial, on
// both sides in turn (which side is triggered first alternates):
//   play to audible       a cart on a list that plays nothing;
//   stop to quiet         that cart stopped, nothing else playing;
//   second cart audible   a cart started while a quiet bed plays on the list;
//   stop beside a bed     that cart stopped while the bed plays on.
// Heard = the first loud sample on the sink's monitor, quiet = the first
// 5 ms without one, each timed from its own call. The list's host asks for
// real-time scheduling as the program does, or, with "normal", leaves its
// loop thread at normal priority (the queue then targets 60 ms instead of
// 30; either way a change renders the queued audio again); what the thread
// got is printed.
//
//   eval "$(scripts/pulse-server start)"
//   build/bench/pulse_response_bench [trials, default 15] [realtime|normal]
//   scripts/pulse-server stop
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/output/pulse_host.h"
#include "audio/playback/engine.h"
#include "bench_stats.h"
#include "support/pulse_tools.h"
#include "support/temp_dir.h"
#include "support/timed_monitor.h"
#include "support/wav_writer.h"

namespace {

using namespace keltro;
using namespace std::chrono_literals;
using Clock = test::TimedMonitor::Clock;
constexpr const char* kOurSink = "keltro_c";
constexpr const char* kBareSink = "keltro_d";
constexpr std::uint32_t kRate = 48000;

// A client connected once, with a stream per sound it plays.
class BareClient {
 public:
  // One playing stream: its samples, then silence.
  struct Voice {
    BareClient* client = nullptr;
    pa_stream* stream = nullptr;
    const std::vector<float>* samples = nullptr;
    std::size_t at = 0;
    bool flushed = false;
  };

  BareClient() {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "bare client");
    pa_context_set_state_callback(
        context_, [](pa_context*, void* user) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(user), 0); },
        loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
      throw std::runtime_error("bare client: cannot connect");
    }
    pa_threaded_mainloop_lock(loop_);
    while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        pa_threaded_mainloop_unlock(loop_);
        throw std::runtime_error("bare client: connection failed");
      }
      pa_threaded_mainloop_wait(loop_);
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  ~BareClient() {
    pa_threaded_mainloop_stop(loop_);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }

  // Opens a stream on `sink` that plays `samples` (interleaved stereo).
  std::unique_ptr<Voice> play(const char* sink, const std::vector<float>& samples) {
    auto voice = std::make_unique<Voice>();
    voice->client = this;
    voice->samples = &samples;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(30 * PA_USEC_PER_MSEC, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    pa_threaded_mainloop_lock(loop_);
    voice->stream = pa_stream_new(context_, "bare", &spec, nullptr);
    pa_stream_set_write_callback(voice->stream, &BareClient::on_write, voice.get());
    pa_stream_connect_playback(voice->stream, sink, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    pa_threaded_mainloop_unlock(loop_);
    return voice;
  }
  // Drops what the stream has queued; silence follows.
  void flush(Voice& voice) {
    pa_threaded_mainloop_lock(loop_);
    voice.flushed = true;
    if (pa_operation* op = pa_stream_flush(voice.stream, nullptr, nullptr)) pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop_);
  }
  void close(std::unique_ptr<Voice> voice) {
    pa_threaded_mainloop_lock(loop_);
    pa_stream_set_write_callback(voice->stream, nullptr, nullptr);
    pa_stream_disconnect(voice->stream);
    pa_stream_unref(voice->stream);
    pa_threaded_mainloop_unlock(loop_);
  }

 private:
  static void on_write(pa_stream* stream, std::size_t bytes, void* user) {
    auto* voice = static_cast<Voice*>(user);
    void* data = nullptr;
    if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr) return;
    auto* out = static_cast<float*>(data);
    const std::size_t count = bytes / sizeof(float);
    for (std::size_t i = 0; i < count; ++i) {
      const bool sounding = !voice->flushed && voice->at < voice->samples->size();
      out[i] = sounding ? (*voice->samples)[voice->at++] : 0.0f;
    }
    pa_stream_write(stream, data, count * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

struct Figures {
  std::vector<double> ours, bare;
};

enum class Wait { loud, quiet };

// Milliseconds from `from` to the first loud (or quiet) moment on the
// monitor; nothing within 3 s.
std::optional<double> heard(test::TimedMonitor& monitor, Clock::time_point from, Wait wait) {
  const auto deadline = Clock::now() + 3s;
  while (Clock::now() < deadline) {
    const auto at = wait == Wait::loud ? monitor.first_loud_after(from) : monitor.first_quiet_after(from);
    if (at) return std::chrono::duration<double, std::milli>(*at - from).count();
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

// Triggers both sides, in the order asked, and times each on its monitor.
void both(bool ours_first, const std::function<void()>& ours, const std::function<void()>& bare,
          test::TimedMonitor& our_monitor, test::TimedMonitor& bare_monitor, Wait wait, Figures& figures) {
  Clock::time_point our_start, bare_start;
  if (ours_first) {
    our_start = Clock::now();
    ours();
    bare_start = Clock::now();
    bare();
  } else {
    bare_start = Clock::now();
    bare();
    our_start = Clock::now();
    ours();
  }
  const auto a = heard(our_monitor, our_start, wait);
  const auto b = heard(bare_monitor, bare_start, wait);
  if (!a || !b) throw std::runtime_error("nothing heard on a monitor within 3 s");
  figures.ours.push_back(*a);
  figures.bare.push_back(*b);
}

void print(const char* name, const Figures& figures) {
  bench::print_figure(std::string("keltro, ") + name, figures.ours, "ms");
  bench::print_figure(std::string("bare client, ") + name, figures.bare, "ms");
  std::printf("  ratio of medians keltro/bare: %.2fx (goal at most 1.2x)\n",
              bench::median(figures.ours) / bench::median(figures.bare));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int trials = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 15;
  const bool realtime = !(argc > 2 && std::string(argv[2]) == "normal");
  if (!test::pulse_server_configured()) {
    std::fprintf(stderr, "no private sound server: eval \"$(scripts/pulse-server start)\" first\n");
    return 2;
  }
  test::TempDir folder;
  const auto hit_file = (folder / "hit.wav").string();
  const auto bed_file = (folder / "bed.wav").string();
  const auto hit = test::sine_wave(kRate * 2, 2, 1000.0, kRate, 0.5f);
  const auto bed = test::sine_wave(kRate * 10, 2, 300.0, kRate, 0.02f);
  test::write_wav(hit_file, test::WavFormat{kRate, 2, test::WavSample::f32}, hit);
  test::write_wav(bed_file, test::WavFormat{kRate, 2, test::WavSample::f32}, bed);

  audio::PulseOptions options;
  options.realtime = realtime;
  auto engine = audio::AudioEngine::start(std::make_shared<audio::PulseHost>(options),
                                          std::string("pulse:") + kOurSink, 16);
  if (!engine) {
    std::fprintf(stderr, "cannot open %s: %s\n", kOurSink, engine.error().c_str());
    return 1;
  }
  auto& list = **engine;
  BareClient client;
  test::TimedMonitor our_monitor(kOurSink);
  test::TimedMonitor bare_monitor(kBareSink);
  if (!our_monitor.running() || !bare_monitor.running()) {
    std::fprintf(stderr, "cannot record the twin sinks' monitors\n");
    return 1;
  }
  std::printf("%d trials on the private sound server; the list's loop thread runs %s; load average %s\n", trials,
              bench::thread_scheduling("keltro-pulse").c_str(), bench::load_average().c_str());

  Figures start, stop, second, stop_beside;
  const auto play = [&](const std::string& cart, const std::string& file) {
    auto played = list.play(cart, file, 10'000, 7.0, false, -60.0f);
    if (!played || !*played) throw std::runtime_error("play failed");
  };
  for (int t = 0; t <= trials; ++t) {
    // The first trial warms the monitors up and is left out.
    Figures ignored_start, ignored_stop, ignored_second, ignored_beside;
    const bool counted = t > 0;
    const bool ours_first = t % 2 == 0;
    std::unique_ptr<BareClient::Voice> bare_hit, bare_bed;

    std::this_thread::sleep_for(500ms);  // both sides idle
    if (!list.preload(hit_file, 7.0, false, -60.0f)) throw std::runtime_error("preload failed");
    both(ours_first, [&] { play("hit", hit_file); }, [&] { bare_hit = client.play(kBareSink, hit); }, our_monitor,
         bare_monitor, Wait::loud, counted ? start : ignored_start);
    std::this_thread::sleep_for(300ms);
    both(ours_first, [&] { list.stop("hit"); }, [&] { client.flush(*bare_hit); }, our_monitor, bare_monitor,
         Wait::quiet, counted ? stop : ignored_stop);
    client.close(std::move(bare_hit));

    play("bed", bed_file);
    bare_bed = client.play(kBareSink, bed);
    std::this_thread::sleep_for(500ms);
    if (!list.preload(hit_file, 7.0, false, -60.0f)) throw std::runtime_error("preload failed");
    both(ours_first, [&] { play("hit", hit_file); }, [&] { bare_hit = client.play(kBareSink, hit); }, our_monitor,
         bare_monitor, Wait::loud, counted ? second : ignored_second);
    std::this_thread::sleep_for(300ms);
    both(ours_first, [&] { list.stop("hit"); }, [&] { client.flush(*bare_hit); }, our_monitor, bare_monitor,
         Wait::quiet, counted ? stop_beside : ignored_beside);
    client.close(std::move(bare_hit));
    list.stop("bed");
    client.close(std::move(bare_bed));
  }
  print("play to audible", start);
  print("stop to quiet", stop);
  print("second cart to audible", second);
  print("stop to quiet beside a bed", stop_beside);
  std::printf("load average after: %s\n", bench::load_average().c_str());
  return 0;
}
