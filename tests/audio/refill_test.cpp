#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "audio/playback/mixer.h"
#include "audio/playback/refill.h"
#include "core/testing/log_capture.h"
#include "scripted_source.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace keltro::audio {
namespace {

using namespace std::chrono_literals;
using test::WavFormat;
using test::WavSample;

// Starts a cart the way play does: the head in a new player, the rest in a
// refill job.
RefillJob start_cart(const SharedPlayers& players, const std::string& id, std::uint64_t generation,
                     DecodedStart head, std::uint32_t output_rate) {
  std::optional<Resampler> resampler;
  std::vector<float> samples = std::move(head.samples);
  if (head.sample_rate != output_rate) {
    resampler.emplace(*Resampler::create(head.sample_rate, output_rate));
    samples = *resampler->process(samples);
  }
  {
    auto guard = players->lock();
    (**guard)[id] = Player{.samples = std::move(samples), .generation = generation, .sample_rate = output_rate};
  }
  return RefillJob{id, generation, std::move(*head.decoder), std::move(resampler), players, output_rate, {}, 0};
}

Player snapshot(const SharedPlayers& players, const std::string& id) {
  auto guard = players->lock();
  return (*guard)->at(id);
}


TEST(Refill, ShortCartIsDecodedToItsEndWithoutPausing) {
  // 15 s can never be 20 s ahead: the refill runs straight to the end.
  test::TempDir dir;
  const auto file = dir / "bed.wav";
  test::write_wav(file, WavFormat{8000, 2, WavSample::i16}, test::sine_wave(8000 * 15, 2, 300, 8000));
  auto whole = decode_initial(file, 0);
  ASSERT_TRUE(whole);
  auto head = decode_initial(file, 7.0);
  ASSERT_TRUE(head);
  auto players = make_players();
  const auto started = std::chrono::steady_clock::now();
  refill_thread(start_cart(players, "c", 1, std::move(*head), 8000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kRefillIdleSleep);
  const Player p = snapshot(players, "c");
  EXPECT_TRUE(p.fully_loaded);
  EXPECT_EQ(p.samples.to_vector(), whole->samples);
}

TEST(Refill, ConvertedCartHasTheExactLengthAtTheOutputRate) {
  test::TempDir dir;
  const auto file = dir / "liner.wav";
  const std::size_t frames = 44100 * 9 + 17;
  test::write_wav(file, WavFormat{44100, 2, WavSample::f32}, test::sine_wave(frames, 2, 440, 44100));
  auto whole = decode_initial(file, 0);
  ASSERT_TRUE(whole);
  auto expected = resample_all(whole->samples, 44100, 48000);
  ASSERT_TRUE(expected);
  auto head = decode_initial(file, 1.0);
  ASSERT_TRUE(head);
  auto players = make_players();
  refill_thread(start_cart(players, "c", 1, std::move(*head), 48000));
  const Player p = snapshot(players, "c");
  EXPECT_TRUE(p.fully_loaded);
  ASSERT_EQ(p.samples.size(), (frames * 48000 + 44099) / 44100 * 2);
  ASSERT_EQ(p.samples.size(), expected->size());
  float worst = 0;
  const auto heard = p.samples.to_vector();
  for (std::size_t i = 0; i < heard.size(); ++i) worst = std::max(worst, std::fabs(heard[i] - (*expected)[i]));
  EXPECT_LT(worst, 1e-4f);
}

TEST(Refill, DecodeFailureEndsTheCartWhereItsAudioEnds) {
  core::LogCapture log;
  auto players = make_players();
  DecodedStart head{{0.1f, 0.1f}, fake::scripted({{fake::Step::audio, 480, 2, 3}, {fake::Step::decode_fail}}), 0, 48000};
  refill_thread(start_cart(players, "c", 4, std::move(head), 48000));
  const Player p = snapshot(players, "c");
  EXPECT_TRUE(p.fully_loaded);
  EXPECT_EQ(p.samples.size(), 2u);  // the failing piece is dropped whole
  EXPECT_TRUE(log.contains(spdlog::level::warn, "keltro_audio::engine",
                           "background refill for cart c failed: f.mp3: decode failed: codec broke"));
}

TEST(Refill, PoisonedLockEndsTheRefillSilently) {
  core::LogCapture log;
  auto players = make_players();
  DecodedStart head{{0.1f, 0.1f}, fake::scripted({{fake::Step::audio, 480, 2, 3}, {fake::Step::end}}), 0, 48000};
  auto job = start_cart(players, "c", 1, std::move(head), 48000);
  players->poison();
  refill_thread(std::move(job));
  EXPECT_TRUE(log.records().empty());
}

TEST(RefillConcurrency, StaysTwentySecondsAheadAndEndsWhenTheCartGoes) {
  test::TempDir dir;
  const auto file = dir / "long.wav";
  const std::uint32_t rate = 4000;
  test::write_wav(file, WavFormat{rate, 2, WavSample::i16}, test::sine_wave(rate * 90, 2, 300, rate));
  auto head = decode_initial(file, 7.0);
  ASSERT_TRUE(head);
  auto players = make_players();
  std::thread refill(refill_thread, start_cart(players, "c", 1, std::move(*head), rate));

  auto frames = [&] { return snapshot(players, "c").samples.size() / 2; };
  // It fills to 20 s ahead (plus at most one piece and a block) and waits.
  ASSERT_TRUE(test::eventually([&] { return frames() >= 20 * rate; }, 20s));
  // A deliberate wait for nothing more to happen: three idle checks decode
  // nothing more.
  std::this_thread::sleep_for(kRefillIdleSleep * 3);
  EXPECT_LT(frames(), 23 * rate);
  EXPECT_FALSE(snapshot(players, "c").fully_loaded);

  // Playing on by 30 s makes it decode again.
  {
    auto guard = players->lock();
    (*guard)->at("c").position = 30 * rate * 2;
  }
  ASSERT_TRUE(test::eventually([&] { return frames() >= 50 * rate; }, 20s));

  // A restart under the same id: the old refill leaves the new player alone.
  {
    auto guard = players->lock();
    (**guard)["c"] = Player{.samples = std::vector<float>{0.5f, 0.5f}, .generation = 2};
  }
  refill.join();  // ends at its next check
  const Player p = snapshot(players, "c");
  EXPECT_EQ(p.samples.size(), 2u);
  EXPECT_FALSE(p.fully_loaded);
}

TEST(RefillConcurrency, StoppedCartEndsItsRefillWhileTheMixerRuns) {
  test::TempDir dir;
  const auto file = dir / "mid.wav";
  test::write_wav(file, WavFormat{48000, 2, WavSample::i16}, test::sine_wave(48000 * 12, 2, 300, 48000));
  auto head = decode_initial(file, 0.5);
  ASSERT_TRUE(head);
  auto players = make_players();
  auto job = start_cart(players, "c", 1, std::move(*head), 48000);
  ASSERT_TRUE(spawn_refill(std::move(job)));
  // A render thread consumes while the refill appends.
  std::atomic<bool> stop{false};
  std::thread mixer([&] {
    MixerState state = make_mixer_state(1.0f, 48000);
    std::vector<float> out(960);
    while (!stop) render(*players, out, state, 1.0f, 2);
  });
  // Both run side by side for a while (the overlap is the test, not a state).
  std::this_thread::sleep_for(100ms);
  {
    auto guard = players->lock();
    (*guard)->erase("c");
  }
  stop = true;
  mixer.join();
  // The detached refill holds only its own share of the map and ends.
  EXPECT_TRUE(test::eventually([&] { return players.use_count() == 1; }, 10s));
}

}  // namespace
}  // namespace keltro::audio
