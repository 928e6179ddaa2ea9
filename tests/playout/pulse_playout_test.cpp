// End to end on the private PulseAudio server of scripts/pulse-server: two
// lists on two sinks play two different tones at once, each heard only on its
// own sink.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "audio/output/pulse_host.h"
#include "playout_fixture.h"

extern char** environ;

namespace keltro::playout {
namespace {

// Records what a sink plays through its monitor with parec, as raw stereo
// float at 48000 Hz, until stopped.
class SinkRecorder {
 public:
  SinkRecorder(const std::string& sink, const std::filesystem::path& file) : file_(file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string device = "--device=" + sink + ".monitor";
    std::vector<std::string> args = {"parec",          device,         "--raw", "--format=float32le",
                                     "--channels=2",   "--rate=48000", "--latency-msec=20"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~SinkRecorder() { stop(); }

  bool running() const { return pid_ > 0; }

  std::vector<float> stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    std::ifstream in(file_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

// Half a second of the capture starting 100 ms after the first loud sample.
std::vector<float> after_onset(const std::vector<float>& samples) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > 0.05f) {
      const std::size_t from = (i / 2 + 4800) * 2;
      const std::size_t to = std::min(samples.size(), from + 48000);
      if (from >= to) return {};
      return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to)};
    }
  }
  return {};
}

TEST(PulsePlayout, TwoListsPlayTwoTonesEachOnItsOwnSink) {
  if (std::getenv("PULSE_SERVER") == nullptr) {
    GTEST_SKIP() << "PULSE_SERVER is not set: start a private server with scripts/pulse-server";
  }
  test::TempDir dir;
  test::ScopedEnv data("ProgramData", dir.path().string());
  auto state = PlayoutState::create(std::make_shared<audio::PulseHost>());
  testing::EventLog events;
  ASSERT_TRUE(state->set_list_audio_device("L1", "pulse:keltro_a", events.sink()));
  ASSERT_TRUE(state->set_list_audio_device("L2", "Keltro Test B", events.sink()));
  const auto low = dir / "low.wav";
  const auto high = dir / "high.wav";
  test::write_tone_wav(low, {.seconds = 3.0, .frequency = 440.0, .amplitude = 0.5});
  test::write_tone_wav(high, {.seconds = 3.0, .frequency = 1000.0, .amplitude = 0.5});
  ASSERT_TRUE(state->preload_track("L1", low.string(), events.sink()));
  ASSERT_TRUE(state->preload_track("L2", high.string(), events.sink()));
  // The display name was found and replaced by the sink's id.
  EXPECT_EQ(device_for_list(load_audio_settings(), "L2"), "pulse:keltro_b");

  SinkRecorder a("keltro_a", dir / "a.raw");
  SinkRecorder b("keltro_b", dir / "b.raw");
  ASSERT_TRUE(a.running() && b.running());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(state->cart_play("c1", "L1", low.string(), 3000, events.sink()));
  ASSERT_TRUE(state->cart_play("c2", "L2", high.string(), 3000, events.sink()));
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  auto heard_a = after_onset(a.stop());
  auto heard_b = after_onset(b.stop());
  ASSERT_FALSE(heard_a.empty()) << "nothing heard on keltro_a";
  ASSERT_FALSE(heard_b.empty()) << "nothing heard on keltro_b";
  EXPECT_GT(test::tone_power(heard_a, 2, 48000, 440.0), 0.3);
  EXPECT_LT(test::tone_power(heard_a, 2, 48000, 1000.0), 0.02);
  EXPECT_GT(test::tone_power(heard_b, 2, 48000, 1000.0), 0.3);
  EXPECT_LT(test::tone_power(heard_b, 2, 48000, 440.0), 0.02);
  EXPECT_TRUE(events.all<PlayoutFallback>().empty());
}

}  // namespace
}  // namespace keltro::playout
