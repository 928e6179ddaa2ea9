// The decode loop's damage limits, driven by a scripted source so that each
// fires exactly where it must.
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audio/decode/decoder.h"
#include "scripted_source.h"
#include "core/testing/log_capture.h"

namespace keltro::audio {
namespace {

using namespace std::chrono_literals;

using fake::scripted;
using fake::Step;

core::Result<DecodedChunk> decode_all(std::vector<Step> steps) {
  auto state = scripted(std::move(steps));
  return decode_next(state, 0.0);
}

TEST(DecodeLimits, ConsecutiveDamagedPackets) {
  const std::string too_many = "f.mp3: 100 consecutive decode errors — likely a malformed file";
  const struct {
    const char* name;
    std::vector<Step> steps;
    bool ok;
  } cases[] = {
      {"100 in a row", {{Step::audio}, {Step::damaged, 1, 2, 100}, {Step::audio}, {Step::end}}, true},
      {"101 in a row", {{Step::audio}, {Step::damaged, 1, 2, 101}, {Step::audio}, {Step::end}}, false},
      {"good packet resets the run",
       {{Step::damaged, 1, 2, 100}, {Step::audio}, {Step::damaged, 1, 2, 100}, {Step::end}}, true},
  };
  for (const auto& c : cases) {
    auto result = decode_all(c.steps);
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(result.error(), too_many) << c.name;
    }
  }
}

TEST(DecodeLimits, ReadAttemptsAreCountedSinceTheLastAudio) {
  const std::string text =
      "f.mp3: exceeded 500000 packets without reaching end of stream — likely a malformed file";
  // 499999 packets without audio plus the read that meets the end: allowed.
  EXPECT_TRUE(decode_all({{Step::other_track, 1, 2, 499999}, {Step::end}}));
  auto over = decode_all({{Step::other_track, 1, 2, 500000}, {Step::end}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), text);
  // Damaged packets do not count as progress.
  EXPECT_FALSE(decode_all({{Step::audio}, {Step::other_track, 1, 2, 499999}, {Step::damaged}, {Step::end}}));
  // A valid file longer than 500000 packets plays to its end.
  auto state = scripted({{Step::audio, 1, 2, 700000}, {Step::end}});
  auto whole = decode_next(state, 0.0);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->samples.size(), 700000u * 2);
  EXPECT_EQ(state.packets_read, 700001u);
}

TEST(DecodeLimits, WallClockLimitSpansEveryCall) {
  const std::string text =
      "f.mp3: decoding took longer than 90s without finishing — likely a corrupt/malformed file "
      "(excessive demuxer resync)";
  // Each read takes 10 s: nine packets make exactly 90 s before the read
  // that meets the end, still allowed; a tenth packet goes over.
  {
    auto clock = std::make_shared<core::ManualClock>();
    auto state = scripted({{Step::audio, 1, 2, 9}, {Step::end}}, clock, 10s);
    EXPECT_TRUE(decode_next(state, 0.0));
  }
  {
    auto clock = std::make_shared<core::ManualClock>();
    auto state = scripted({{Step::audio, 1, 2, 10}, {Step::end}}, clock, 10s);
    auto r = decode_next(state, 0.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
  }
  // Head decode and refill chunks share the budget.
  auto clock = std::make_shared<core::ManualClock>();
  auto head = decode_head(scripted({{Step::audio, 1, 2, 20}, {Step::end}}, clock, 10s),
                          3.0 / 48000);
  ASSERT_TRUE(head);
  ASSERT_TRUE(head->decoder);
  EXPECT_EQ(head->decoder->decode_time, 30s);
  auto rest = decode_next(*head->decoder, 0.0);
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error(), text);
}

TEST(DecodeLimits, ReadAndDecodeFailures) {
  auto read = decode_all({{Step::audio}, {Step::read_fail}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "f.mp3: packet read failed: bad sync");
  auto decoded = decode_all({{Step::audio}, {Step::decode_fail}});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "f.mp3: decode failed: codec broke");
}

TEST(DecodeLimits, OneSummaryWarningPerDamagedFile) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    const char* warning;
  } cases[] = {
      {"clean", {{Step::audio, 1, 2, 3}, {Step::end}}, nullptr},
      {"recovered",
       {{Step::audio}, {Step::damaged, 1, 2, 2}, {Step::audio}, {Step::end}},
       "f.mp3: skipped 2 undecodable packet(s) (2 decoded OK out of 5 read) — recovered and "
       "reached a clean end-of-stream, likely just a few damaged packets"},
      {"still failing",
       {{Step::audio}, {Step::damaged, 1, 2, 3}, {Step::end}},
       "f.mp3: skipped 3 undecodable packet(s) (1 decoded OK out of 5 read) — end-of-stream was "
       "reached while still failing, likely truncated or partially corrupt"},
  };
  for (const auto& c : cases) {
    core::LogCapture log;
    ASSERT_TRUE(decode_all(c.steps)) << c.name;
    const auto records = log.records();
    if (c.warning == nullptr) {
      EXPECT_TRUE(records.empty()) << c.name;
    } else {
      ASSERT_EQ(records.size(), 1u) << c.name;
      EXPECT_TRUE(log.contains(spdlog::level::warn, "keltro_audio::decode", c.warning)) << c.name;
    }
  }
}

TEST(DecodeLimits, ChannelsMapToStereoAndBlocksAreNeverSplit) {
  // Mono to both sides, six channels to their first two.
  auto mono = decode_all({{Step::audio, 3, 1}, {Step::end}});
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->samples, (std::vector<float>{1, 1, 1, 1, 1, 1}));
  auto six = decode_all({{Step::audio, 2, 6}, {Step::end}});
  ASSERT_TRUE(six);
  EXPECT_EQ(six->samples, (std::vector<float>{1, 2, 1, 2}));

  // One frame asked for, a 100-frame block delivered whole.
  auto state = scripted({{Step::audio, 100, 2, 2}, {Step::end}});
  auto head = decode_head(std::move(state), 1.0 / 48000);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->samples.size(), 200u);
  ASSERT_TRUE(head->decoder);
  // An end without a single sample is an error of the head decode.
  auto empty = decode_head(scripted({{Step::other_track}, {Step::end}}), 1.0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "f.mp3: no audio samples decoded");
}

}  // namespace
}  // namespace keltro::audio
