// End to end on the private sound server of scripts/pulse-server: carts
// played through an engine are recorded from the sink's monitor.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "audio/playback/engine.h"
#include "audio/output/pulse_context.h"
#include "audio/output/pulse_host.h"
#include "core/testing/log_capture.h"
#include "support/eventually.h"
#include "support/pulse_tools.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace keltro::audio {
namespace {

using namespace std::chrono_literals;
constexpr std::uint32_t kRate = 48000;

using test::eventually;

// The first frame at or after `from` whose left sample exceeds `threshold`.
std::optional<std::size_t> onset(const std::vector<float>& samples, std::size_t from, float threshold) {
  for (std::size_t i = from * 2; i + 1 < samples.size(); i += 2) {
    if (std::fabs(samples[i]) > threshold) return i / 2;
  }
  return std::nullopt;
}

// The first frame at or after `from` that begins `length` frames whose left
// samples all stay within `threshold`.
std::optional<std::size_t> silence(const std::vector<float>& samples, std::size_t from, std::size_t length,
                                   float threshold) {
  std::size_t quiet = 0;
  for (std::size_t frame = from; frame * 2 + 1 < samples.size(); ++frame) {
    quiet = std::fabs(samples[frame * 2]) > threshold ? 0 : quiet + 1;
    if (quiet == length) return frame + 1 - length;
  }
  return std::nullopt;
}

// Level in dBFS of the 1 kHz tone in the second after `start` + 0.1 s: the
// best of its 0.1 s windows, so that a drop-out on a loaded machine does not
// lower the figure.
std::optional<double> tone_level(const std::vector<float>& samples, std::size_t start) {
  constexpr std::size_t kWindow = kRate / 10;  // 100 periods of the tone
  const std::size_t begin = (start + kRate / 10) * 2;
  if (samples.size() < begin + 10 * kWindow * 2) return std::nullopt;
  double best = 0.0;
  for (std::size_t w = 0; w < 10; ++w) {
    const auto window = std::span(samples).subspan(begin + w * kWindow * 2, kWindow * 2);
    best = std::max(best, test::tone_power(window, 2, kRate, 1000));
  }
  return 20.0 * std::log10(best);
}

std::optional<std::string> sink_index(const std::string& name) {
  auto out = test::run_capture_output({"pactl", "list", "short", "sinks"});
  if (!out) return std::nullopt;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, sink;
    fields >> index >> sink;
    if (sink == name) return index;
  }
  return std::nullopt;
}

std::size_t inputs_on(const std::string& index) {
  auto out = test::run_capture_output({"pactl", "list", "short", "sink-inputs"});
  if (!out) return 0;
  std::istringstream lines(*out);
  std::string line;
  std::size_t n = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string input, sink;
    fields >> input >> sink;
    n += sink == index;
  }
  return n;
}

class PulseEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::pulse_server_configured()) {
      GTEST_SKIP() << "PULSE_SERVER is not set: start a private server with scripts/pulse-server";
    }
    const std::string tag = std::to_string(getpid());
    sink_a = std::make_unique<test::TemporarySink>("keltro_e2e_a_" + tag, "Keltro E2E A");
    sink_b = std::make_unique<test::TemporarySink>("keltro_e2e_b_" + tag, "Keltro E2E B");
    ASSERT_TRUE(sink_a->loaded() && sink_b->loaded());
    test::Tone t;
    t.seconds = 3.0;
    t.frequency = 1000;
    t.amplitude = std::pow(10.0, -6.0 / 20.0);
    tone = (dir / "tone.wav").string();
    test::write_tone_wav(tone, t);
  }

  test::TempDir dir;
  std::unique_ptr<test::TemporarySink> sink_a, sink_b;
  std::string tone;
};

TEST_F(PulseEngine, ToneReachesOnlyItsSinkAtItsLevel) {
  test::MonitorRecording rec_a(sink_a->name(), dir / "a.raw");
  test::MonitorRecording rec_b(sink_b->name(), dir / "b.raw");
  auto engine = AudioEngine::start(std::make_shared<PulseHost>(), "pulse:" + sink_a->name(), 16);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ((*engine)->output().name, "Keltro E2E A");
  EXPECT_EQ((*engine)->output().sample_rate, kRate);
  // Warm up: the idle sink's monitor delivers in bursts.
  ASSERT_TRUE(eventually([&] { return rec_a.samples().size() > kRate / 5 * 2; }, 10s));

  auto measure = [&](std::size_t from) -> std::pair<std::size_t, std::optional<double>> {
    std::optional<std::size_t> start;
    std::optional<double> level;
    eventually([&] {
      const auto samples = rec_a.samples();
      start = onset(samples, from, 0.05f);
      if (start) level = tone_level(samples, *start);
      return level.has_value();
    }, 15s);
    return {start.value_or(0), level};
  };

  ASSERT_TRUE(*(*engine)->play("tone", tone, 3000, 7.0, false, -40.0f));
  auto [first, level] = measure(0);
  ASSERT_TRUE(level) << "tone not found on the sink's monitor";
  EXPECT_NEAR(*level, -6.0, 0.5);

  (*engine)->stop_all();
  (*engine)->set_master_gain(0.5f);
  // The second tone is looked for once the recording holds the end of the
  // first (half a second of silence after it).
  std::size_t after = 0;
  ASSERT_TRUE(eventually([&] {
    const auto end = silence(rec_a.samples(), first, kRate / 2, 0.001f);
    after = end.value_or(0);
    return end.has_value();
  }, 15s)) << "the first tone does not end";
  ASSERT_TRUE(*(*engine)->play("tone", tone, 3000, 7.0, false, -40.0f));
  auto [second, halved] = measure(after);
  ASSERT_TRUE(halved) << "second tone not found";
  EXPECT_GT(second, first);
  EXPECT_NEAR(*halved, -12.0, 0.5);

  rec_b.stop();
  EXPECT_LT(test::peak(rec_b.samples()), 0.001f);

  // Dropping the engine releases its stream at once.
  const auto index = sink_index(sink_a->name());
  ASSERT_TRUE(index);
  EXPECT_EQ(inputs_on(*index), 1u);
  const auto dropped_at = std::chrono::steady_clock::now();
  engine->reset();
  ASSERT_TRUE(eventually([&] { return inputs_on(*index) == 0; }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, 3s);  // at once; loose for loaded machines
}

// Frames of a recorded sine of `frequency` where the wave does not go on as
// the two frames before it say (a jump: audio skipped, repeated or cut).
// The edges of a gap of silence (an underrun of the stream on a loaded
// machine: two frames or more of exact zeros) are not counted.
std::size_t sine_breaks(const std::vector<float>& samples, double frequency, double amplitude) {
  const double k = 2.0 * std::cos(2.0 * M_PI * frequency / kRate);
  const std::size_t frames = samples.size() / 2;
  std::vector<bool> near_gap(frames, false);
  for (std::size_t i = 0; i + 1 < frames; ++i) {
    if (samples[2 * i] != 0.0f || samples[2 * i + 2] != 0.0f) continue;
    for (std::size_t j = i > 2 ? i - 2 : 0; j < std::min(frames, i + 4); ++j) near_gap[j] = true;
  }
  std::size_t breaks = 0;
  for (std::size_t i = 2; i < frames; ++i) {
    const double predicted = k * samples[2 * i - 2] - samples[2 * i - 4];
    if (!near_gap[i] && std::fabs(samples[2 * i] - predicted) > 0.05 * amplitude) ++breaks;
  }
  return breaks;
}

TEST_F(PulseEngine, QueuedAudioRenderedAgainGoesOnWithoutAJump) {
  // A tone on a list with a deep queue; carts started and stopped beside it,
  // fades begun and level moves each render the queue again. The tone must
  // go on sample for sample: a rewrite that landed a frame off would show.
  PulseOptions deep;
  deep.latency = 200ms;
  deep.latency_without_realtime = 200ms;
  auto engine = AudioEngine::start(std::make_shared<PulseHost>(deep), "pulse:" + sink_a->name(), 16);
  ASSERT_TRUE(engine) << engine.error();
  const auto silent = (dir / "silent.wav").string();
  test::write_tone_wav(silent, {.seconds = 2.0, .frequency = 0.0});
  test::MonitorRecording rec(sink_a->name(), dir / "a.raw");
  ASSERT_TRUE(eventually([&] { return rec.samples().size() > kRate / 5 * 2; }, 10s));

  const double amplitude = std::pow(10.0, -6.0 / 20.0);
  ASSERT_TRUE(*(*engine)->play("tone", tone, 3000, 7.0, false, -40.0f));
  // The carts beside it come once the tone is heard.
  ASSERT_TRUE(eventually([&] { return onset(rec.samples(), 0, 0.05f).has_value(); }, 10s))
      << "tone not found on the sink's monitor";
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(*(*engine)->play("beside", silent, 2000, 7.0, false, -40.0f));
    std::this_thread::sleep_for(40ms);
    (*engine)->fade_out("beside", 20.0f);
    (*engine)->set_master_gain(i % 2 == 0 ? 0.9f : 1.0f);
    std::this_thread::sleep_for(40ms);
    (*engine)->stop("beside");
    std::this_thread::sleep_for(40ms);
  }
  std::this_thread::sleep_for(500ms);
  rec.stop();
  const auto samples = rec.samples();
  const auto start = onset(samples, 0, 0.05f);
  ASSERT_TRUE(start) << "tone not found on the sink's monitor";
  // From a little after the onset to well before the tone's end (3 s).
  const std::size_t from = (*start + kRate / 10) * 2;
  const std::size_t to = std::min(samples.size(), from + 2 * 2 * kRate);
  ASSERT_GT(to, from + kRate);
  const std::vector<float> steady(samples.begin() + static_cast<std::ptrdiff_t>(from),
                                  samples.begin() + static_cast<std::ptrdiff_t>(to));
  EXPECT_EQ(sine_breaks(steady, 1000.0, amplitude), 0u);
}

TEST_F(PulseEngine, UnloadedSinkLogsOneStreamError) {
  core::LogCapture logs;
  test::MonitorRecording playing(sink_a->name(), dir / "a.raw");
  ASSERT_TRUE(playing.running());
  auto engine = AudioEngine::start(std::make_shared<PulseHost>(), "pulse:" + sink_a->name(), 16);
  ASSERT_TRUE(engine) << engine.error();
  ASSERT_TRUE(*(*engine)->play("tone", tone, 3000, 7.0, false, -40.0f));
  ASSERT_TRUE(eventually([&] { return playing.heard_sound(); }, 15s)) << "the tone is not heard";
  ASSERT_TRUE(sink_a->unload());
  playing.stop();
  auto errors = [&] {
    std::size_t n = 0;
    for (const auto& r : logs.records()) n += r.message.starts_with("audio output stream error: ");
    return n;
  };
  EXPECT_TRUE(eventually([&] { return errors() > 0; }, 5s));
  // A deliberate wait for nothing more to happen: no second error.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(errors(), 1u);
  EXPECT_TRUE((*engine)->is_loaded("tone"));  // the engine is not told
  engine->reset();
}

// A unix socket that accepts connections and never answers.
class HungServer {
 public:
  explicit HungServer(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                 ::listen(fd_, 8) == 0;
  }
  ~HungServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

TEST_F(PulseEngine, HungServerGivesErrorsInsteadOfHanging) {
  HungServer hung((dir / "hung").string());
  ASSERT_TRUE(hung.listening());
  PulseOptions options;
  options.connect_timeout = 300ms;
  options.ready_timeout = 300ms;
  auto devices = std::make_shared<PulseHost>(options)->output_devices();  // from the working server
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_FALSE(devices->empty());

  test::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "hung").string());
  auto host = std::make_shared<PulseHost>(options);
  const auto began = std::chrono::steady_clock::now();
  auto engine = AudioEngine::start(host, std::nullopt, 16);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "no default audio output device");

  auto stream = host->build_output_stream(*devices->front(), StreamConfig{2, 48000},
                                          SampleFormat::F32, [](void*, std::size_t) {},
                                          [](const std::string&) {});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), "connect to the sound server: the sound server did not answer within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

TEST_F(PulseEngine, TheLoopThreadKeepsTheSchedulingItLogged) {
  core::LogCapture logs;
  auto pulse = PulseContext::connect(PulseOptions{});
  ASSERT_TRUE(pulse) << pulse.error();
  // Direct or refused at once; through rtkit within its timeout.
  const auto got = (*pulse)->loop_scheduling(2 * core::kRtkitTimeout);
  ASSERT_TRUE(got);
  EXPECT_TRUE(logs.contains(spdlog::level::info, "keltro_audio::engine",
                            "audio thread: " + core::describe_scheduling(*got)));
  const auto again = (*pulse)->loop_scheduling(0ms);
  ASSERT_TRUE(again);
  EXPECT_EQ(core::describe_scheduling(*again), core::describe_scheduling(*got));
}

}  // namespace
}  // namespace keltro::audio
