// On the private PulseAudio server: a board whose lists are replaced again
// and again (an overwrite import with new list ids, a list count lowered and
// raised) keeps one server connection and a flat thread count, and every
// list plays each time. The engines of lists that left are closed once idle.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "audio/output/pulse_host.h"
#include "playout_fixture.h"
#include "support/pulse_tools.h"

namespace keltro::playout {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 20;
constexpr int kLists = 16;
constexpr double kToneSeconds = 0.3;
const std::array<std::string, 4> kSinks{"keltro_a", "keltro_b", "keltro_c", "keltro_d"};
// The tones of the four lists on one sink; even and odd rounds use
// different sets, so that the tail of one round never passes for the next.
constexpr std::array<std::array<double, 4>, 2> kTones{{{500.0, 800.0, 1100.0, 1400.0},
                                                       {650.0, 950.0, 1250.0, 1550.0}}};

// The weakest of the round's tones in what a sink played, each tone the best
// of the recording's 0.1 s windows (the lists of a sink do not start at the
// same sample, and a loaded machine may drop a block). The previous round's
// tones are another set, so its tail never counts here.
double weakest_tone(std::span<const float> stereo, const std::array<double, 4>& tones) {
  const std::size_t window = 48000 / 10 * 2;
  double weakest = 1.0;
  for (double tone : tones) {
    double best = 0.0;
    for (std::size_t at = 0; at + window <= stereo.size(); at += window / 2) {
      best = std::max(best, test::tone_power(stereo.subspan(at, window), 2, 48000, tone));
    }
    weakest = std::min(weakest, best);
  }
  return weakest;
}

class PulseBoardTurnover : public ::testing::Test {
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

TEST_F(PulseBoardTurnover, NewListsRoundAfterRoundKeepOneConnectionAndEveryPlayIsHeard) {
  audio::PulseOptions options;
  options.latency = 60ms;  // a loaded machine must not starve 16 streams
  auto state = PlayoutState::create(std::make_shared<audio::PulseHost>(options));

  std::vector<std::filesystem::path> files;
  for (const auto& set : kTones) {
    for (double tone : set) {
      files.push_back(dir.path() / ("tone" + std::to_string(static_cast<int>(tone)) + ".wav"));
      test::write_tone_wav(files.back(), {.seconds = kToneSeconds, .frequency = tone, .amplitude = 0.2});
    }
  }

  std::vector<std::unique_ptr<test::MonitorRecording>> monitors;
  for (const auto& sink : kSinks) {
    monitors.push_back(std::make_unique<test::MonitorRecording>(sink, dir.path() / (sink + ".raw")));
    ASSERT_TRUE(monitors.back()->running());
  }
  std::array<std::size_t, 4> heard_up_to{};

  std::size_t threads_after_first = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> lists;
    std::set<std::string> on_board;
    for (int i = 0; i < kLists; ++i) {
      lists.push_back("R" + std::to_string(round) + "L" + std::to_string(i));
      on_board.insert(lists.back());
    }
    state->keep_board_lists(on_board);
    ASSERT_TRUE(state->audio_settings().store_then_apply([&](AudioSettings& settings) {
      settings.list_device_ids.clear();
      for (int i = 0; i < kLists; ++i) settings.list_device_ids[lists[i]] = "pulse:" + kSinks[i % 4];
      return true;
    }));

    // Each list's engine opens and pre-loads its cart's head, as the
    // program does for every card, so that the plays start together.
    auto file_of = [&](int i) { return files[static_cast<std::size_t>((round % 2) * 4 + i / 4)].string(); };
    for (int i = 0; i < kLists; ++i) {
      auto loaded = state->preload_track(lists[i], file_of(i), events.sink());
      ASSERT_TRUE(loaded) << lists[i] << ": " << loaded.error();
    }
    std::vector<std::string> carts;
    for (int i = 0; i < kLists; ++i) {
      carts.push_back("c" + std::to_string(round) + "_" + std::to_string(i));
      auto played = state->cart_play(carts.back(), lists[i], file_of(i), 300, events.sink());
      ASSERT_TRUE(played) << carts.back() << ": " << played.error();
    }
    // Every cart plays to its end: the server took all of its audio.
    ASSERT_TRUE(test::eventually([&] {
      state->report_status(events.sink());
      return std::ranges::all_of(carts, [&](const std::string& c) { return events.stopped(c) == 1; });
    }));
    // ... and each sink's monitor carries the four tones of its lists.
    for (std::size_t s = 0; s < kSinks.size(); ++s) {
      double weakest = 0.0;
      std::size_t recorded = 0;
      EXPECT_TRUE(test::eventually([&] {
        const auto samples = monitors[s]->samples(heard_up_to[s]);
        recorded = samples.size();
        weakest = weakest_tone(samples, kTones[static_cast<std::size_t>(round % 2)]);
        return weakest > 0.05;
      })) << kSinks[s] << ": the weakest tone at " << weakest;
      heard_up_to[s] += recorded;
    }

    auto engines = state->engines_snapshot();
    ASSERT_TRUE(engines);
    EXPECT_EQ(engines->size(), static_cast<std::size_t>(kLists)) << "engines of lists gone are closed";
    EXPECT_EQ(test::own_server_connections(), 1);
    if (round == 0) threads_after_first = test::own_thread_count();
  }
  // The audio threads of closed engines end once their engines close them.
  EXPECT_TRUE(test::eventually([&] { return test::own_thread_count() <= threads_after_first; }))
      << test::own_thread_count() << " threads, " << threads_after_first << " after the first round";
  EXPECT_EQ(test::own_server_connections(), 1);
  std::printf("after %d rounds: %zu threads (%zu after the first), %d server connection(s)\n", kRounds,
              test::own_thread_count(), threads_after_first, test::own_server_connections());
}

}  // namespace
}  // namespace keltro::playout
