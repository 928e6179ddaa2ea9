// End to end on the private PulseAudio server of scripts/pulse-server: two
// lists on two sinks play two different tones at once, each heard only on its
// own sink; a list whose sink goes away and comes back plays on it again.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "audio/output/pulse_host.h"
#include "playout_fixture.h"
#include "support/pulse_tools.h"

namespace keltro::playout {
namespace {

using namespace std::chrono_literals;

// These tests check routing and levels, not latency: a generous buffer keeps
// a loaded machine from starving the streams.
std::shared_ptr<audio::PulseHost> roomy_host() {
  audio::PulseOptions options;
  options.latency = 200ms;
  options.latency_without_realtime = 200ms;
  return std::make_shared<audio::PulseHost>(options);
}

class PulsePlayout : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::pulse_server_configured()) {
      GTEST_SKIP() << "PULSE_SERVER is not set: start a private server with scripts/pulse-server";
    }
  }
  test::TempDir dir;
  test::ScopedEnv data{"ProgramData", dir.path().string()};
  testing::EventLog events;
};

TEST_F(PulsePlayout, TwoListsPlayTwoTonesEachOnItsOwnSink) {
  auto state = PlayoutState::create(roomy_host());
  ASSERT_TRUE(state->set_list_audio_device("L1", "pulse:keltro_a", events.sink()));
  ASSERT_TRUE(state->set_list_audio_device("L2", "Keltro Test B", events.sink()));
  const auto low = dir.path() / "low.wav";
  const auto high = dir.path() / "high.wav";
  test::write_tone_wav(low, {.seconds = 3.0, .frequency = 440.0, .amplitude = 0.5});
  test::write_tone_wav(high, {.seconds = 3.0, .frequency = 1000.0, .amplitude = 0.5});
  ASSERT_TRUE(state->preload_track("L1", low.string(), events.sink()));
  ASSERT_TRUE(state->preload_track("L2", high.string(), events.sink()));
  // The display name was found and replaced by the sink's id.
  ASSERT_TRUE(state->audio_settings().flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(device_for_list(load_audio_settings(), "L2"), "pulse:keltro_b");

  test::MonitorRecording a("keltro_a", dir.path() / "a.raw");
  test::MonitorRecording b("keltro_b", dir.path() / "b.raw");
  ASSERT_TRUE(a.running() && b.running());
  ASSERT_TRUE(testing::eventually([&] { return a.delivers() && b.delivers(); })) << "the recorders record nothing";
  ASSERT_TRUE(state->cart_play("c1", "L1", low.string(), 3000, events.sink()));
  ASSERT_TRUE(state->cart_play("c2", "L2", high.string(), 3000, events.sink()));
  // Each tone recorded for a second past its onset.
  EXPECT_TRUE(testing::eventually([&] { return test::tone_after_onset(a.samples(), 48000, 440.0) > 0.3; }, 15s));
  EXPECT_TRUE(testing::eventually([&] { return test::tone_after_onset(b.samples(), 48000, 1000.0) > 0.3; }, 15s));
  a.stop();
  b.stop();
  const auto heard_a = a.samples();
  const auto heard_b = b.samples();
  EXPECT_GT(test::tone_after_onset(heard_a, 48000, 440.0), 0.3);
  EXPECT_LT(test::tone_after_onset(heard_a, 48000, 1000.0), 0.02);
  EXPECT_GT(test::tone_after_onset(heard_b, 48000, 1000.0), 0.3);
  EXPECT_LT(test::tone_after_onset(heard_b, 48000, 440.0), 0.02);
  EXPECT_TRUE(events.all<PlayoutFallback>().empty());
}

TEST_F(PulsePlayout, ASinkUnloadedWhilePlayingIsUsedAgainOnceItReturns) {
  const std::string name = "keltro_lost_" + std::to_string(::getpid());
  auto sink = std::make_unique<test::TemporarySink>(name, "Keltro Lost");
  ASSERT_TRUE(sink->loaded());
  auto state = PlayoutState::create(roomy_host());
  ASSERT_TRUE(state->set_list_audio_device("L1", "pulse:" + name, events.sink()));
  const auto tone = dir.path() / "tone.wav";
  test::write_tone_wav(tone, {.seconds = 4.0, .frequency = 1000.0, .amplitude = 0.5});

  test::MonitorRecording playing(name, dir.path() / "playing.raw");
  ASSERT_TRUE(playing.running());
  ASSERT_TRUE(state->cart_play("c1", "L1", tone.string(), 4000, events.sink()));
  ASSERT_TRUE(testing::eventually([&] { return playing.heard_sound(); }, 15s)) << "the tone is not heard";
  ASSERT_TRUE(sink->unload());
  playing.stop();
  // The status pump notices the failed stream and ends the cart.
  ASSERT_TRUE(testing::eventually([&] {
    state->report_status(events.sink());
    return events.stopped("c1") == 1;
  }));
  EXPECT_FALSE(state->is_cart_busy("c1"));

  sink = std::make_unique<test::TemporarySink>(name, "Keltro Lost");
  ASSERT_TRUE(sink->loaded());
  test::MonitorRecording heard(name, dir.path() / "heard.raw");
  ASSERT_TRUE(heard.running());
  ASSERT_TRUE(testing::eventually([&] { return heard.delivers(); })) << "the recorder records nothing";
  ASSERT_TRUE(state->cart_play("c2", "L1", tone.string(), 4000, events.sink()));
  EXPECT_TRUE(testing::eventually([&] { return test::tone_after_onset(heard.samples(), 48000, 1000.0) > 0.3; }, 15s));
  heard.stop();
  EXPECT_GT(test::tone_after_onset(heard.samples(), 48000, 1000.0), 0.3) << heard.samples().size() << " samples, peak " << test::peak(heard.samples());
  EXPECT_TRUE(events.all<PlayoutFallback>().empty());
  ASSERT_TRUE(state->cart_stop_all(events.sink()));
}

}  // namespace
}  // namespace keltro::playout
