#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/playback/mixer.h"
#include "audio/playback/mixer_callback.h"

namespace keltro::audio {
namespace {

constexpr std::uint32_t kRate = 48000;

// A stereo buffer of `frames` frames, every sample `value`.
std::vector<float> constant(std::size_t frames, float value) {
  return std::vector<float>(frames * 2, value);
}

// Full-scale square wave: +1 on even frames, -1 on odd frames.
std::vector<float> square(std::size_t frames) {
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = (i % 2 == 0) ? 1.0f : -1.0f;
  return s;
}

class MixerTest : public ::testing::Test {
 protected:
  Player& add(const std::string& id, std::vector<float> samples, bool fully_loaded = true) {
    auto guard = players->lock();
    auto& p = (**guard)[id];
    p.samples = std::move(samples);
    p.fully_loaded = fully_loaded;
    p.sample_rate = kRate;
    return p;  // stays valid: tests are single-threaded
  }
  Player& get(const std::string& id) {
    auto guard = players->lock();
    return (*guard)->at(id);
  }
  std::vector<float> run(std::size_t frames, float target = 1.0f, std::size_t channels = 2) {
    std::vector<float> out(frames * std::max<std::size_t>(channels, 2), 99.0f);
    render(*players, out, state, target, channels);
    return out;
  }

  SharedPlayers players = make_players();
  MixerState state = make_mixer_state(1.0f, kRate);
};

TEST_F(MixerTest, SilenceWhenNothingPlaysAndGainJumpsToTarget) {
  struct Case {
    const char* name;
    bool finished;
    bool fully_loaded;
    bool empty;
  };
  for (const Case c : {Case{"no players", false, false, true},
                       Case{"finished player", true, true, false},
                       Case{"starving from the start", false, false, true}}) {
    players = make_players();
    state = make_mixer_state(1.0f, kRate);
    if (std::string(c.name) != "no players") {
      Player& p = add("a", c.empty ? std::vector<float>{} : constant(64, 0.5f), c.fully_loaded);
      p.finished = c.finished;
    }
    auto out = run(256, 0.25f);
    for (float x : out) ASSERT_EQ(x, 0.0f) << c.name;
    EXPECT_EQ(state.current, 0.25f) << c.name;
  }
}

TEST_F(MixerTest, SumsPlayersAndAdvancesPositions) {
  add("a", constant(1000, 0.25f));
  add("b", constant(1000, 0.125f));
  auto out = run(480);
  for (float x : out) ASSERT_FLOAT_EQ(x, 0.375f);
  EXPECT_EQ(get("a").position, 960u);
  EXPECT_EQ(get("b").position, 960u);
  EXPECT_FALSE(get("a").finished);
}

TEST_F(MixerTest, AudioInBlocksPlaysAsOneRunWithAndWithoutAFade) {
  // Blocks of 3, 1 and 4 frames (ramp values 1..8), and a half frame that is
  // dropped; one callback crosses every block boundary.
  for (bool fading : {false, true}) {
    SCOPED_TRACE(fading ? "fading" : "steady");
    SampleBlocks blocks(std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f});
    blocks.append({0.4f, 0.4f});
    blocks.append({});
    blocks.append({0.5f, 0.5f, 0.6f, 0.6f, 0.7f, 0.7f, 0.8f, 0.8f, 0.9f});
    EXPECT_EQ(blocks.size(), 16u);
    EXPECT_EQ(blocks.block_count(), 3u);
    Player& p = add("ramp", {});
    p.samples = std::move(blocks);
    if (fading) p.fade = Fade{1.0, 0.5};
    auto out = run(6);
    for (std::size_t i = 0; i < 6; ++i) {
      const float gain = fading ? std::pow(0.5f, static_cast<float>(i)) : 1.0f;
      EXPECT_FLOAT_EQ(out[2 * i], 0.1f * static_cast<float>(i + 1) * gain) << i;
    }
    out = run(4);  // the last two frames, then silence and the end
    EXPECT_FLOAT_EQ(out[0], fading ? 0.7f / 64 : 0.7f);
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_TRUE(get("ramp").finished);
    players->lock().value()->clear();
  }
}

TEST_F(MixerTest, CallbackMeasuresEveryRender) {
  add("a", constant(100000, 0.25f));
  auto stats = std::make_shared<RenderStats>();
  MixerCallback cb(players, make_master_gain(), kRate, 2, stats);
  std::vector<float> f32(960);
  std::vector<std::int16_t> i16(960);
  const auto began = std::chrono::steady_clock::now();
  cb.fill_f32(f32);
  cb.fill_i16(i16);
  const auto elapsed = std::chrono::steady_clock::now() - began;
  const RenderFigures figures = read_figures(*stats);
  EXPECT_EQ(figures.renders, 2u);
  EXPECT_GT(figures.longest_ns, 0u);
  // The longest render lies within the two calls' own time (how fast it is
  // belongs to the mixer benchmark, not here).
  EXPECT_LE(figures.longest_ns,
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));

  // Over half the buffer's period counts as late.
  RenderStats table;
  table.record(4'000'000, 10'000'000);
  table.record(6'000'000, 10'000'000);
  table.record(1'000, 10'000'000);
  EXPECT_EQ(read_figures(table).late_renders, 1u);
  EXPECT_EQ(read_figures(table).longest_ns, 6'000'000u);
}

TEST_F(MixerTest, MasterGainLimitsToFullScaleInEveryFormat) {
  add("sq", square(100000));
  MixerCallback cb(players, make_master_gain(), kRate, 2);
  cb.master_gain->store(4.0f);
  cb.state.current = 4.0f;

  std::vector<float> f32(256);
  cb.fill_f32(f32);
  EXPECT_EQ(f32[0], 1.0f);
  EXPECT_EQ(f32[2], -1.0f);

  std::vector<std::int16_t> i16(256);
  cb.fill_i16(i16);
  EXPECT_EQ(i16[0], 32767);
  EXPECT_EQ(i16[2], -32767);

  std::vector<std::uint8_t> u8(256);
  cb.fill_u8(u8);
  EXPECT_EQ(u8[0], 255);
  EXPECT_EQ(u8[2], 1);

  std::vector<std::uint16_t> u16(256);
  cb.fill_u16(u16);
  EXPECT_EQ(u16[0], 65535);
  EXPECT_EQ(u16[2], 1);

  std::vector<std::int32_t> i32(256);
  cb.fill_i32(i32);
  EXPECT_EQ(i32[0], 2147483647);
  EXPECT_EQ(i32[2], -2147483647);
}

TEST(MixerConversion, TruncatesTowardZeroAndMapsNaNToZero) {
  const float nan = std::nanf("");
  const struct {
    float x;
    std::int16_t i16;
    std::uint16_t u16;
    std::uint8_t u8;
  } cases[] = {
      {0.0f, 0, 32768, 128},       {1.0f, 32767, 65535, 255},  {-1.0f, -32767, 1, 1},
      {2.0f, 32767, 65535, 255},   {-3.0f, -32767, 1, 1},      {0.5f, 16383, 49151, 191},
      {-0.5f, -16383, 16384, 64},  {nan, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_i16(c.x), c.i16) << c.x;
    EXPECT_EQ(to_u16(c.x), c.u16) << c.x;
    EXPECT_EQ(to_u8(c.x), c.u8) << c.x;
  }
}

TEST_F(MixerTest, NaNSamplesNeverReachTheDevice) {
  std::vector<float> s = constant(100, 0.5f);
  s[10] = std::nanf("");
  s[11] = std::nanf("");
  add("a", std::move(s));
  // Both the steady and the ramping master stage.
  for (float target : {1.0f, 0.5f}) {
    auto out = run(32, target);
    for (float x : out) ASSERT_FALSE(std::isnan(x)) << target;
  }
  // The meter ignores the NaN and keeps the number.
  get("a").position = 0;
  run(32);
  EXPECT_NEAR(get("a").level_l, 20.0f * std::log10(0.5f), 1e-4);
}

TEST_F(MixerTest, SixChannelDeviceCarriesTheCartOnChannelsOneAndTwo) {
  std::vector<float> s(200);
  for (std::size_t i = 0; i < 100; ++i) {
    s[2 * i] = 0.25f;
    s[2 * i + 1] = -0.5f;
  }
  add("a", std::move(s));
  auto out = run(50, 1.0f, 6);
  ASSERT_EQ(out.size(), 300u);
  for (std::size_t f = 0; f < 50; ++f) {
    EXPECT_EQ(out[f * 6], 0.25f);
    EXPECT_EQ(out[f * 6 + 1], -0.5f);
    for (std::size_t c = 2; c < 6; ++c) ASSERT_EQ(out[f * 6 + c], 0.0f);
  }
}

TEST_F(MixerTest, PeakMetersWithTheirFloor) {
  const struct {
    float peak;
    float db;
  } cases[] = {{0.0001f, -125.0f}, {0.0f, -125.0f}, {1.0f, 0.0f}, {0.5f, -6.0206f}, {1e-5f, -125.0f}};
  for (const auto& c : cases) {
    players = make_players();
    std::vector<float> s = constant(64, 0.0f);
    s[20] = c.peak;   // left
    s[41] = -c.peak;  // right, negative
    add("a", std::move(s));
    run(64);
    EXPECT_NEAR(get("a").level_l, c.db, 1e-3) << c.peak;
    EXPECT_NEAR(get("a").level_r, c.db, 1e-3) << c.peak;
  }
}

TEST_F(MixerTest, EndInTheMiddleOfACallback) {
  // Fully loaded: its last frames are heard, then it is finished.
  add("done", constant(100, 0.5f), true);
  // Not fully loaded: starves, stays playing, resumes where it stopped.
  add("wait", constant(100, 0.25f), false);
  auto out = run(256);
  EXPECT_FLOAT_EQ(out[2 * 99], 0.75f);
  EXPECT_EQ(out[2 * 100], 0.0f);
  EXPECT_TRUE(get("done").finished);
  EXPECT_FALSE(get("wait").finished);
  EXPECT_EQ(get("wait").position, 200u);

  get("wait").samples.append(std::vector<float>(20, 0.125f));
  out = run(16);
  EXPECT_FLOAT_EQ(out[0], 0.125f);
  EXPECT_EQ(out[2 * 10], 0.0f);
  EXPECT_EQ(get("wait").position, 220u);
}

// Frame i of the ramp is (i, -i) / 65536: every frame tells where it came
// from.
std::vector<float> ramp(std::size_t frames) {
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    s[2 * i] = static_cast<float>(i) / 65536.0f;
    s[2 * i + 1] = -static_cast<float>(i) / 65536.0f;
  }
  return s;
}

TEST_F(MixerTest, RewindRendersAgainAsIfTheFramesTakenBackHadNeverBeenMixed) {
  RewindFloor floor;
  add("a", ramp(1000));
  add("b", constant(1000, 0.25f));
  for (int call = 0; call < 3; ++call) run(100);
  EXPECT_EQ(state.frames, 300u);

  // Back to the first render that began within reach (frame 200): b stops
  // and c starts, both heard from there.
  EXPECT_EQ(rewind(*players, state, 120, floor), 100u);
  EXPECT_EQ(state.frames, 200u);
  EXPECT_EQ(get("a").position, 2 * 200u);
  players->lock().value()->erase("b");
  add("c", constant(1000, 0.125f));
  auto out = run(120);
  for (std::size_t i = 0; i < 120; ++i) {
    ASSERT_FLOAT_EQ(out[2 * i], static_cast<float>(200 + i) / 65536.0f + 0.125f) << i;
    ASSERT_FLOAT_EQ(out[2 * i + 1], -static_cast<float>(200 + i) / 65536.0f + 0.125f) << i;
  }
  EXPECT_EQ(rewind(*players, state, 40, floor), 0u) << "no render began within reach";
  EXPECT_EQ(rewind(*players, state, 1'000'000, floor), 320u);
  EXPECT_EQ(get("a").position, 0u);
  EXPECT_EQ(get("c").position, 0u);
  // c starts again at the frame it was first mixed at, never before.
  out = run(320);
  EXPECT_FLOAT_EQ(out[2 * 199], 199.0f / 65536.0f);
  EXPECT_FLOAT_EQ(out[2 * 200], 200.0f / 65536.0f + 0.125f);
  EXPECT_EQ(get("c").position, 2 * 120u);
}

TEST_F(MixerTest, RewindStandsTheMasterRampAndFadesWhereThatFrameHadThem) {
  RewindFloor floor;
  const double multiplier = std::pow(10.0, 20.0 / (kRate * -20.0));
  add("a", constant(1000, 0.5f));
  for (int call = 0; call < 3; ++call) run(100);
  // A level move ramps from frame 300; taken back, the ramp stands where it
  // stood there and runs again the same way.
  const auto ramped = run(100, 0.25f);
  ASSERT_LT(state.current, 0.9f);
  ASSERT_EQ(rewind(*players, state, 100, floor), 100u);
  EXPECT_EQ(state.current, 1.0f);
  EXPECT_EQ(run(100, 0.25f), ramped);
  EXPECT_EQ(rewind(*players, state, 100, floor), 100u);
  EXPECT_EQ(state.current, 1.0f);

  get("a").fade = Fade{1.0, multiplier};  // asked for now, behind 100 queued frames
  ASSERT_EQ(rewind(*players, state, 100, floor), 100u);
  EXPECT_DOUBLE_EQ(get("a").fade->gain, 1.0);
  auto out = run(100);
  for (std::size_t i = 0; i < 100; ++i) {
    ASSERT_FLOAT_EQ(out[2 * i], 0.5f * static_cast<float>(std::pow(multiplier, static_cast<double>(i)))) << i;
  }
  // A fade that had run down within the frames taken back plays again.
  get("a").fade = Fade{0.002, 0.5};
  run(10);
  ASSERT_TRUE(get("a").finished);
  ASSERT_EQ(rewind(*players, state, 10, floor), 10u);
  EXPECT_FALSE(get("a").finished);
  EXPECT_EQ(get("a").fade->gain, 0.002);
}

TEST_F(MixerTest, RewindPlaysAnEndAgainButNeverBeforeTheFloor) {
  RewindFloor floor;
  add("short", ramp(250));
  for (int call = 0; call < 3; ++call) run(100);
  ASSERT_TRUE(get("short").finished);
  EXPECT_EQ(get("short").mixed_until, 250u);

  // Its end lies within the frames taken back: it is heard again from there.
  ASSERT_EQ(rewind(*players, state, 100, floor), 100u);
  EXPECT_FALSE(get("short").finished);
  auto out = run(50);
  EXPECT_FLOAT_EQ(out[0], 200.0f / 65536.0f);
  EXPECT_FLOAT_EQ(out[2 * 49], 249.0f / 65536.0f);
  out = run(50);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_TRUE(get("short").finished);

  // Once the status poll has taken it off, its tail stays as it was mixed.
  floor.raise(get("short").mixed_until);
  players->lock().value()->erase("short");
  EXPECT_EQ(rewind(*players, state, 100, floor), 50u) << "back to the cart's end only";
  EXPECT_EQ(state.frames, 250u);
}

TEST_F(MixerTest, FadeEndsOnceItsGainReachesMinusSixtyDb) {
  // The engine's multiplier for r dB/s at rate f is 10^(r / (f x -20)); the
  // cart is finished at 0.001 (-60 dB), that is after 60 / r seconds.
  const struct {
    double db_per_second;
    std::uint32_t rate;
    std::size_t buffer;
  } cases[] = {{20, 48000, 480}, {3, 48000, 1024}, {50, 44100, 441}, {20, 96000, 960}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db_per_second);
    players = make_players();
    Player& p = add("a", constant(25 * c.rate, 1.0f));
    const double multiplier = std::pow(10.0, c.db_per_second / (c.rate * -20.0));
    p.fade = Fade{1.0, multiplier};

    // The first frame is at full gain, the next one multiplied once.
    auto out = run(2);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[2], static_cast<float>(multiplier));

    std::size_t frames = 2;
    while (!get("a").finished && frames < 25 * c.rate) {
      run(c.buffer);
      frames += c.buffer;
    }
    EXPECT_TRUE(get("a").finished);
    EXPECT_NEAR(static_cast<double>(frames) / c.rate, 60.0 / c.db_per_second,
                static_cast<double>(c.buffer) / c.rate);
  }
}

TEST_F(MixerTest, StarvingFadeKeepsLosingGainForMissedFrames) {
  const double multiplier = std::pow(10.0, -1.0 / 48000);
  Player& p = add("a", constant(100, 1.0f), false);
  p.fade = Fade{1.0, multiplier};
  run(480);  // 100 frames played, 380 missed
  EXPECT_NEAR(get("a").fade->gain, std::pow(multiplier, 480.0), 1e-9);
  // Starving for 3 s ends the fade even though nothing more arrived.
  for (int i = 0; i < 300 && !get("a").finished; ++i) run(480);
  EXPECT_TRUE(get("a").finished);
}

TEST_F(MixerTest, MasterGainChangeRampsAndSnaps) {
  const float c = make_mixer_state(1.0f, kRate).coefficient;
  EXPECT_FLOAT_EQ(c, 1.0f - std::exp(-1.0f / (48000.0f * 0.003f)));
  const struct {
    float from;
    float to;
  } cases[] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 4.0f}, {0.5f, 0.25f}};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.from << " -> " << k.to);
    players = make_players();
    add("a", constant(kRate, 0.5f));
    state = make_mixer_state(k.from, kRate);

    // One step of the one-pole ramp per frame, limited to full scale.
    auto out = run(64, k.to);
    float expected = k.from;
    for (int f = 0; f < 64; ++f) {
      expected = expected + (k.to - expected) * c;
      const float sample = std::clamp(0.5f * expected, -1.0f, 1.0f);
      ASSERT_FLOAT_EQ(out[2 * f], sample) << f;
      ASSERT_FLOAT_EQ(out[2 * f + 1], sample) << f;
    }
    // Within 0.00001 of the target it snaps to it.
    for (int i = 0; i < 10; ++i) run(480, k.to);
    EXPECT_EQ(state.current, k.to);
    out = run(8, k.to);
    for (float x : out) EXPECT_EQ(x, std::clamp(0.5f * k.to, -1.0f, 1.0f));
  }
}

TEST_F(MixerTest, PoisonedLockGivesSilenceAndKeepsState) {
  add("a", constant(1000, 0.5f));
  state.current = 0.7f;
  players->poison();
  auto out = run(128, 0.2f);
  for (float x : out) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(state.current, 0.7f);
}

TEST_F(MixerTest, BufferShorterThanOneFrameOnlyEndsADeadFade) {
  Player& p = add("a", constant(10, 1.0f));
  p.fade = Fade{0.0005, 0.5};
  std::vector<float> out(1, 5.0f);
  render(*players, out, state, 1.0f, 2);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_TRUE(get("a").finished);
  EXPECT_EQ(get("a").position, 0u);
}

}  // namespace
}  // namespace keltro::audio
