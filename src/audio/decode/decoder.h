#pragma once
// Audio files to interleaved stereo 32-bit floats at the file's own rate:
// the head decode, the continued decode in chunks and the decode loop with
// its damage limits. Every call blocks its thread and takes no lock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/decode/decode_source.h"
#include "core/platform/clock.h"
#include "core/platform/result.h"

namespace keltro::audio {

// Limits of one file's decode.
inline constexpr std::chrono::seconds kDecodeTimeLimit{90};
inline constexpr std::uint64_t kPacketLimit = 500000;
inline constexpr std::uint32_t kConsecutiveErrorLimit = 100;

// One open decode of one file; moved from the head decode to the refill
// thread, used by one thread at a time.
struct DecodeState {
  DecodeState(std::string path, std::uint32_t sample_rate, std::unique_ptr<DecodeSource> source,
              std::shared_ptr<const core::Clock> clock = core::system_clock());

  std::string path;
  // Wall-clock time spent in the decode loop for this file, all calls.
  std::chrono::nanoseconds decode_time{0};
  std::unique_ptr<DecodeSource> source;
  std::uint32_t sample_rate;
  // Undecodable packets since the last good one.
  std::uint32_t consecutive_errors = 0;
  std::uint64_t undecodable_packets = 0;
  // Read attempts in all (including the one that met the end).
  std::uint64_t packets_read = 0;
  // Read attempts since the last packet that gave audio: the runaway guard.
  std::uint64_t packets_since_audio = 0;
  std::uint64_t decoded_ok = 0;
  std::shared_ptr<const core::Clock> clock;
};

// The decoded head of a file.
struct DecodedStart {
  std::vector<float> samples;
  // Present while the file has more to decode.
  std::optional<DecodeState> decoder;
  // Milliseconds cut from the start by autocue.
  std::uint64_t lead_in_ms = 0;
  std::uint32_t sample_rate = 0;
};

struct DecodedChunk {
  std::vector<float> samples;
  bool reached_end = false;
};

// Frames for `seconds` at `rate`; nullopt (no limit) unless seconds is a
// finite number above 0.
std::optional<std::uint64_t> frames_for(double seconds, std::uint32_t rate);

// The decode loop: appends to `samples` until `max_frames` more frames were
// appended (whole blocks, so up to one block more) or the stream ended.
// Answers whether the end was reached.
core::Result<bool> decode_until(DecodeState& state, std::vector<float>& samples,
                                std::optional<std::uint64_t> max_frames);

// Opens the file and decodes its first `seconds` (all of it when seconds is
// not a finite positive number).
core::Result<DecodedStart> decode_initial(const std::string& path, double seconds);

// Continues a head decode on an already open state (the second half of
// decode_initial, shared with tests that bring their own source).
core::Result<DecodedStart> decode_head(DecodeState state, double seconds);

// Decodes about `seconds` more into a new vector.
core::Result<DecodedChunk> decode_next(DecodeState& state, double seconds);

}  // namespace keltro::audio
