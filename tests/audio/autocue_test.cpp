/*
 * Writes synthesised stereo WAV files into a temporary folder, decodes them with decode_for_play
 * and compares the result with the buffer they were made from. The loud part starts at a known
 * frame, so the lead-in and the head can be computed exactly. With autocue on, the head must start
 * at that frame and still hold seven seconds; if the search finds no loud frame, it must equal the
 * head decoded with autocue off.
 */
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/decode/autocue.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace keltro::audio {
namespace {

using test::WavFormat;
using test::WavSample;

// `silent` frames of digital silence, then `loud` frames of a cosine (its
// first frame is already at full amplitude).
std::vector<float> silence_then_tone(std::size_t silent, std::size_t loud, std::uint32_t rate,
                                     float amplitude = 0.5f) {
  // Samples are interleaved, so frame f sits at 2 * f and 2 * f + 1; zero-filling makes the silent
  // part without a loop.
  std::vector<float> s((silent + loud) * 2, 0.0f);
  for (std::size_t i = 0; i < loud; ++i) {
    const float v = amplitude * static_cast<float>(std::cos(2 * std::numbers::pi * 440 * double(i) / rate));
    s[2 * (silent + i)] = s[2 * (silent + i) + 1] = v;
  }
  return s;
}

TEST(Autocue, CutsLeadingSilenceAndTopsUpTheHead) {
  test::TempDir dir;
  // lead_in_ms is silent / rate: 110250 frames at 44100 give 2500 ms, and 236000 frames at 8000
  // give 29500 ms.
  const struct {
    const char* name;
    std::uint32_t rate;
    std::size_t silent;
    std::size_t loud;
    std::uint64_t lead_in_ms;
  } cases[] = {
      {"2.5 s at 44100", 44100, 110250, 44100 * 12, 2500},
      {"first frame loud", 44100, 0, 44100 * 9, 0},
      {"found after the head, in the 1 s search steps", 8000, 8000 * 12, 8000 * 20, 12000},
      {"found just before 30 s", 8000, 8000 * 29 + 4000, 8000 * 10, 29500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "cue.wav";
    const auto all = silence_then_tone(c.silent, c.loud, c.rate);
    test::write_wav(file, WavFormat{c.rate, 2, WavSample::f32}, all);

    auto start = decode_for_play(file, 7.0, true, -60.0f);
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->lead_in_ms, c.lead_in_ms);
    EXPECT_EQ(start->sample_rate, c.rate);
    // The head has to be refilled after the cut: at 44100 Hz this asks for 617400 floats, none of
    // them from the silence.
    ASSERT_GE(start->samples.size(), 7u * c.rate * 2);
    // The cut lands exactly on the first loud frame.
    const std::vector<float> expected(all.begin() + 2 * c.silent,
                                      all.begin() + 2 * c.silent + start->samples.size());
    EXPECT_EQ(start->samples, expected);
    ASSERT_TRUE(start->decoder);
    // The rest of the file follows on seamlessly.
    auto rest = decode_next(*start->decoder, 0);
    ASSERT_TRUE(rest);
    // Head and rest must add up to the loud part alone; a frame dropped or repeated at the join
    // would change the sum.
    EXPECT_EQ(start->samples.size() + rest->samples.size(), c.loud * 2);
  }
}

TEST(Autocue, SilenceBeyondTheSearchOrToTheEndGivesAFreshUncutHead) {
  test::TempDir dir;
  const struct {
    const char* name;
    std::size_t silent;
    std::size_t loud;
  } cases[] = {
      {"silent for 40 s", 8000 * 40, 8000 * 5},
      {"silent to its end", 8000 * 5, 0},
      {"below the threshold", 0, 8000 * 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "quiet.wav";
    // 0.0005 stays under -60 dB (0.001).
    const auto all = silence_then_tone(c.silent, c.loud, 8000, c.silent == 0 ? 0.0005f : 0.5f);
    test::write_wav(file, WavFormat{8000, 2, WavSample::f32}, all);
    auto start = decode_for_play(file, 7.0, true, -60.0f);
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->lead_in_ms, 0u);
    auto plain = decode_for_play(file, 7.0, false, -60.0f);
    ASSERT_TRUE(plain);
    EXPECT_EQ(start->samples, plain->samples);
    // The 45 s file has audio left after a seven-second head, the 5 s and 3 s files are shorter
    // than that, so the uncut decode supplies the expected value.
    EXPECT_EQ(start->decoder.has_value(), plain->decoder.has_value());
  }
}

TEST(Autocue, OffLeavesTheHeadAlone) {
  test::TempDir dir;
  const auto file = dir / "lead.wav";
  test::write_wav(file, WavFormat{8000, 2, WavSample::i16}, silence_then_tone(8000, 8000 * 10, 8000));
  auto start = decode_for_play(file, 7.0, false, -60.0f);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->lead_in_ms, 0u);
  // Whole decoded blocks: at least 7 s, at most one block more.
  EXPECT_GE(start->samples.size(), 7u * 8000 * 2);
  EXPECT_LT(start->samples.size(), (7u * 8000 + 4096) * 2);
  // The tone starts at 0.5, so a zero here means the second of silence was kept.
  EXPECT_EQ(start->samples[0], 0.0f);
  // A missing file fails with the decoder's text, autocue or not.
  EXPECT_EQ(decode_for_play(dir / "gone.wav", 7.0, true, -60.0f).error(),
            "open " + (dir / "gone.wav").string() + ": No such file or directory");
}

}  // namespace
}  // namespace keltro::audio
