/*
 * Checks a stereo sample-rate converter from the outside: which rates it refuses, how many frames
 * come back, where they land in time and how closely they follow the wave. Samples are
 * interleaved, two floats per frame, and go through process in one or more pieces. Then flush
 * hands over what is left, so a total is complete only after it. Where the whole input is at hand,
 * resample_all is used instead.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "audio/decode/resampler.h"

namespace keltro::audio {
namespace {

// Stereo sine: left at `freq`, right at the same frequency inverted.
std::vector<float> sine(std::size_t frames, double freq, double rate, float amplitude = 0.5f) {
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const float v = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * freq * i / rate));
    s[2 * i] = v;
    s[2 * i + 1] = -v;
  }
  return s;
}

TEST(Resampler, ZeroRateIsRefused) {
  auto r = Resampler::create(0, 48000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot convert 0 Hz to 48000 Hz");
  EXPECT_EQ(Resampler::create(44100, 0).error(), "cannot convert 44100 Hz to 0 Hz");
}

TEST(Resampler, EqualRatesPassThrough) {
  auto r = Resampler::create(48000, 48000);
  ASSERT_TRUE(r);
  const std::vector<float> in{0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  auto out = r->process(in);
  ASSERT_TRUE(out);
  // Five samples are two whole frames and one odd sample. The half frame is not returned, so four
  // samples come out and flush has nothing to add.
  EXPECT_EQ(*out, std::vector<float>(in.begin(), in.begin() + 4));
  auto tail = r->flush();
  ASSERT_TRUE(tail);
  EXPECT_TRUE(tail->empty());
}

TEST(Resampler, TotalLengthIsExactWhateverThePieces) {
  const struct {
    std::uint32_t from, to;
    std::size_t frames;
    std::vector<std::size_t> pieces;  // cycled through
  } cases[] = {
      {44100, 48000, 44100, {44100}},
      {44100, 48000, 44100, {1, 1000, 7, 4096, 333}},
      {44100, 48000, 1000, {1000}},
      {48000, 44100, 48000, {480, 1}},
      {96000, 48000, 12345, {1024}},
      {22050, 48000, 3, {3}},
      {8000, 44100, 0, {1}},
  };
  for (const auto& c : cases) {
    auto r = Resampler::create(c.from, c.to);
    ASSERT_TRUE(r);
    const auto in = sine(c.frames, 440, c.from);
    std::size_t done = 0, k = 0, total = 0;
    while (done < c.frames) {
      // The last piece is cut to the frames that are left. With 0 frames the loop never runs, and
      // flush alone must give an empty result.
      const std::size_t n = std::min(c.pieces[k++ % c.pieces.size()], c.frames - done);
      auto out = r->process(std::span(in).subspan(done * 2, n * 2));
      ASSERT_TRUE(out);
      total += out->size() / 2;
      done += n;
    }
    auto tail = r->flush();
    ASSERT_TRUE(tail);
    total += tail->size() / 2;
    // Integer division rounded up: 12345 frames from 96000 to 48000 Hz are 6172.5, so 6173 are
    // expected.
    const std::uint64_t expected = (std::uint64_t{c.frames} * c.to + c.from - 1) / c.from;
    EXPECT_EQ(total, expected) << c.from << "->" << c.to << " " << c.frames;
  }
  // ceil(1000 x 48000 / 44100) = 1089
  auto all = resample_all(sine(1000, 440, 44100), 44100, 48000);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1089u * 2);
}

TEST(Resampler, OutputIsAlignedWithTheInput) {
  // An impulse at input frame 1000 lands at 1000 x to / from.
  for (auto [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{96000u, 48000u}}) {
    std::vector<float> in(4000 * 2, 0.0f);
    in[2 * 1000] = 1.0f;
    in[2 * 1000 + 1] = -1.0f;
    auto out = resample_all(in, from, to);
    ASSERT_TRUE(out);
    std::size_t best = 0;
    for (std::size_t i = 0; i < out->size() / 2; ++i) {
      if ((*out)[2 * i] > (*out)[2 * best]) best = i;
    }
    // From 44100 to 48000 Hz the exact place is 1088.4, between two frames, so the peak may be off
    // by up to one.
    EXPECT_NEAR(static_cast<double>(best), 1000.0 * to / from, 1.0) << from << "->" << to;
    EXPECT_LT((*out)[2 * best + 1], 0.0f);  // right channel stays right
  }
}

TEST(Resampler, SineKeepsItsShapeAcrossPieces) {
  const auto in = sine(44100, 1000, 44100);
  auto r = Resampler::create(44100, 48000);
  ASSERT_TRUE(r);
  std::vector<float> out;
  for (std::size_t done = 0; done < 44100; done += 4410) {
    auto piece = r->process(std::span(in).subspan(done * 2, 4410 * 2));
    ASSERT_TRUE(piece);
    out.insert(out.end(), piece->begin(), piece->end());
  }
  auto tail = r->flush();
  ASSERT_TRUE(tail);
  out.insert(out.end(), tail->begin(), tail->end());
  ASSERT_EQ(out.size(), 48000u * 2);
  // Both sines start at phase zero, so output frame i can be compared directly with frame i of a
  // sine made at 48000 Hz.
  const auto ideal = sine(48000, 1000, 48000);
  double worst = 0;
  for (std::size_t i = 100; i < 47900; ++i) {  // away from the edges
    worst = std::max(worst, std::fabs(double(out[2 * i]) - ideal[2 * i]));
    worst = std::max(worst, std::fabs(double(out[2 * i + 1]) - ideal[2 * i + 1]));
  }
  EXPECT_LT(worst, 1e-3);
}

}  // namespace
}  // namespace keltro::audio
