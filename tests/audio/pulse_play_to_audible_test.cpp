// On the private PulseAudio server: a cart started while its list's stream
// carries only silence is heard as soon as the server can play it, not
// behind the silence the stream had queued. The stream under test queues
// 200 ms; a second stream on the same sink asks for 30 ms, so the sink runs
// in small blocks. Heard at = the first loud sample of the sink's monitor,
// timed by a recorder that reads it in 5 ms fragments.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio/output/pulse_host.h"
#include "audio/playback/engine.h"
#include "support/eventually.h"
#include "support/pulse_tools.h"
#include "support/timed_monitor.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace keltro::audio {
namespace {

using namespace std::chrono_literals;
using Clock = test::TimedMonitor::Clock;

class PulsePlayToAudible : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::pulse_server_configured()) {
      GTEST_SKIP() << "PULSE_SERVER is not set: start a private server with scripts/pulse-server";
    }
  }
  test::TempDir dir;
};

TEST_F(PulsePlayToAudible, ACartStartedOverSilenceIsNotQueuedBehindIt) {
  const auto tone = dir.path() / "tone.wav";
  test::write_tone_wav(tone, {.seconds = 0.3, .frequency = 1000.0, .amplitude = 0.5});

  PulseOptions quick;
  quick.latency = 30ms;
  auto pace = AudioEngine::start(std::make_shared<PulseHost>(quick), std::string("pulse:keltro_b"), 16);
  ASSERT_TRUE(pace) << pace.error();
  PulseOptions deep;
  deep.latency = 200ms;
  auto engine = AudioEngine::start(std::make_shared<PulseHost>(deep), std::string("pulse:keltro_b"), 16);
  ASSERT_TRUE(engine) << engine.error();
  ASSERT_TRUE((*engine)->preload(tone.string(), 7.0, false, -60.0f));

  test::TimedMonitor monitor("keltro_b");
  ASSERT_TRUE(monitor.running());
  // Five plays, each once the last one has ended and 200 ms of silence
  // have been queued again; the median tells.
  std::vector<double> delays_ms;
  for (int play = 0; play < 5; ++play) {
    // Time for the stream to queue its 200 ms of silence again: the situation
    // measured here, not a state the program reports.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE((*engine)->preload(tone.string(), 7.0, false, -60.0f));
    const auto started = Clock::now();
    auto played = (*engine)->play("c" + std::to_string(play), tone.string(), 300, 7.0, false, -60.0f);
    ASSERT_TRUE(played && *played);
    std::optional<Clock::time_point> heard;
    ASSERT_TRUE(test::eventually([&] { return (heard = monitor.first_loud_after(started)).has_value(); }, 5s));
    delays_ms.push_back(std::chrono::duration<double, std::milli>(*heard - started).count());
  }
  std::ranges::sort(delays_ms);
  const double median = delays_ms[2];
  // Behind its queue the cart comes over 100 ms late.
  EXPECT_LT(median, 50.0) << "play to audible " << delays_ms[0] << " .. " << delays_ms[4] << " ms";
  std::printf("play to audible: median %.1f ms (%.1f .. %.1f)\n", median, delays_ms[0], delays_ms[4]);
}

}  // namespace
}  // namespace keltro::audio
