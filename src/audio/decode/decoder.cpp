/*
 * Decodes a file piece by piece into stereo floats, keeping the position between pieces in a
 * DecodeState. decode_initial opens the file and passes a new state to decode_head; when audio may
 * remain, the state travels on inside the DecodedStart and decode_next continues from it. Both go
 * through decode_until, which reads packets until enough frames are stored, the stream ends or a
 * limit is passed. The error, packet and time counters live in the state, so those limits span
 * calls.
 */
#include "audio/decode/decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/decode/audio_file.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"

namespace keltro::audio {
namespace {


// Appends a block as stereo: mono goes to both sides, three or more channels
// give their first two; a trailing partial frame of one sample goes to both.
void append_stereo(std::vector<float>& out, std::span<const float> block, std::size_t channels) {
  // Zero channels would divide by zero below, so such a block is taken as mono.
  if (channels == 0) channels = 1;
  const std::size_t frames = block.size() / channels;
  const std::size_t rest = block.size() % channels;
  const float* in = block.data();
  if (channels == 2 && rest == 0) {
    out.insert(out.end(), in, in + frames * 2);  // one pass, no zero fill
    return;
  }
  const std::size_t start = out.size();
  // A partial frame takes a full stereo frame: 7 samples in 3 channels make 2 frames and a rest of
  // 1, so 3 stereo frames or 6 floats are added.
  out.resize(start + (frames + (rest > 0 ? 1 : 0)) * 2);
  float* dst = out.data() + start;
  if (channels == 1) {
    for (std::size_t i = 0; i < frames; ++i) dst[2 * i] = dst[2 * i + 1] = in[i];
  } else if (channels == 2) {
    // Reached only when a stereo block ends in half a frame; the tail step below fills the last
    // pair.
    std::copy(in, in + frames * 2, dst);
  } else {
    for (std::size_t i = 0; i < frames; ++i) {
      dst[2 * i] = in[i * channels];
      dst[2 * i + 1] = in[i * channels + 1];
    }
  }
  if (rest > 0) {
    const float* tail = in + frames * channels;
    dst[2 * frames] = tail[0];
    dst[2 * frames + 1] = rest >= 2 ? tail[1] : tail[0];
  }
}

// One warning per file that had undecodable packets, when its end is met.
void log_summary(const DecodeState& state) {
  // The wording depends on consecutive_errors: zero means the last packet handed to the decoder
  // was good, anything else that the file ended amid failures.
  if (state.undecodable_packets == 0) return;
  core::logger(core::log_target::audio_decode).warn(
      "{}: skipped {} undecodable packet(s) ({} decoded OK out of {} read){}", state.path,
      state.undecodable_packets, state.decoded_ok, state.packets_read,
      state.consecutive_errors == 0
          ? " — recovered and reached a clean end-of-stream, likely just a few damaged packets"
          : " — end-of-stream was reached while still failing, likely truncated or partially "
            "corrupt");
}

}  // namespace

// A null clock is replaced by the system clock, so decode_until can read it without a test.
DecodeState::DecodeState(std::string path_in, std::uint32_t rate,
                         std::unique_ptr<DecodeSource> source_in,
                         std::shared_ptr<const core::Clock> clock_in)
    : path(std::move(path_in)),
      source(std::move(source_in)),
      sample_rate(rate),
      clock(clock_in ? std::move(clock_in) : core::system_clock()) {}

std::optional<std::uint64_t> frames_for(double seconds, std::uint32_t rate) {
  // NaN, infinity, zero and negative lengths give no count, which decode_until takes as "decode to
  // the end".
  if (!std::isfinite(seconds) || !(seconds > 0)) return std::nullopt;
  const double frames = std::round(seconds * rate);
  // The literal rounds to 2^64 as a double; converting a value that large to an integer would be
  // undefined, so it is capped first.
  if (frames >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

// Appends to `samples` and gives true at the end of the stream, false when `max_frames` is
// reached; after false the same state can be passed in again to continue.
core::Result<bool> decode_until(DecodeState& state, std::vector<float>& samples,
                                std::optional<std::uint64_t> max_frames) {
  const auto started = state.clock->steady_now();
  const std::size_t start_length = samples.size();
  // Room for the frames asked for and one more block, so that appends do not
  // reallocate on the way; never more than a bound, whatever was asked.
  constexpr std::uint64_t kBlockRoom = 8192;
  // 2^23 frames of two floats are 64 MiB; a longer request still decodes in full, but the vector
  // grows on the way.
  constexpr std::uint64_t kMaxReservedFrames = std::uint64_t{1} << 23;
  if (max_frames) {
    const std::uint64_t frames = std::min(*max_frames, kMaxReservedFrames) + kBlockRoom;
    samples.reserve(start_length + static_cast<std::size_t>(frames * 2));
  }
  bool gave_audio = false;
  const BlockSink sink = [&](std::span<const float> block, std::size_t channels) {
    if (block.empty()) return;
    append_stereo(samples, block, channels);
    gave_audio = true;
  };
  // Adds this call's time on every way out.
  struct Timer {
    DecodeState& state;
    std::chrono::steady_clock::time_point started;
    ~Timer() { state.decode_time += state.clock->steady_now() - started; }
  } timer{state, started};

  std::string error;
  for (;;) {
    // Checked between packets, so whole packets are kept: asking for 1000 frames with packets of
    // 1152 stores 1152. A file that ends exactly at the limit also gives false here, and its end
    // is met only by the next call.
    if (max_frames && (samples.size() - start_length) / 2 >= *max_frames) return false;
    // decode_time holds earlier calls only, since the timer adds this one on exit; the running
    // part is therefore added here. Time between calls does not count.
    if (state.decode_time + (state.clock->steady_now() - started) > kDecodeTimeLimit) {
      return core::fail(
          "{}: decoding took longer than {}s without finishing — likely a corrupt/malformed file "
          "(excessive demuxer resync)",
          state.path, kDecodeTimeLimit.count());
    }
    // Counts every read attempt, including other tracks' packets and the read that meets the end.
    ++state.packets_read;
    // Counted since the last packet that gave audio, so that a runaway
    // stream stops while a valid file of any length plays to its end.
    if (++state.packets_since_audio > kPacketLimit) {
      return core::fail("{}: exceeded {} packets without reaching end of stream — likely a malformed file",
                        state.path, kPacketLimit);
    }
    switch (state.source->read_packet(error)) {
      case DecodeSource::Read::end:
        // Drained blocks go to the same samples and may exceed `max_frames`.
        state.source->drain(sink);
        return true;
      case DecodeSource::Read::failed:
        return core::fail("{}: packet read failed: {}", state.path, error);
      case DecodeSource::Read::other_track:
        continue;
      case DecodeSource::Read::packet:
        break;
    }
    // Cleared per packet, so that audio from an earlier one cannot reset packets_since_audio.
    gave_audio = false;
    switch (state.source->decode_packet(sink, error)) {
      case DecodeSource::Decoded::ok:
        // A packet that decodes without giving a block yet still ends a run of errors.
        state.consecutive_errors = 0;
        ++state.decoded_ok;
        if (gave_audio) state.packets_since_audio = 0;
        break;
      case DecodeSource::Decoded::damaged:
        ++state.undecodable_packets;
        // The limit itself is tolerated and one more fails; a single good packet starts the count
        // again. Blocks delivered before the damage was found stay in the samples.
        if (++state.consecutive_errors > kConsecutiveErrorLimit) {
          return core::fail("{}: {} consecutive decode errors — likely a malformed file",
                            state.path, kConsecutiveErrorLimit);
        }
        break;
      case DecodeSource::Decoded::failed:
        return core::fail("{}: decode failed: {}", state.path, error);
    }
  }
}

// Takes the state by value and moves it into the result only if the stream has not ended, so an
// absent decoder tells the caller that `samples` holds the whole file.
core::Result<DecodedStart> decode_head(DecodeState state, double seconds) {
  std::vector<float> samples;
  auto ended = decode_until(state, samples, frames_for(seconds, state.sample_rate));
  if (!ended) return core::fail(ended.error());
  DecodedStart start;
  start.sample_rate = state.sample_rate;
  if (*ended) {
    log_summary(state);
    // Only an ended stream counts as empty; a length that rounds to 0 frames returns no samples
    // but keeps the decoder.
    if (samples.empty()) return core::fail("{}: no audio samples decoded", state.path);
  } else {
    start.decoder.emplace(std::move(state));
  }
  start.samples = std::move(samples);
  return start;
}

core::Result<DecodedStart> decode_initial(const std::string& path, double seconds) {
  auto opened = open_audio(path);
  if (!opened) return core::fail(opened.error());
  // Copied out before `opened` is moved from. Without a rate, seconds cannot be turned into
  // frames, so 0 is refused.
  const std::uint32_t rate = opened->sample_rate;
  if (rate == 0) return core::fail("{}: unknown sample rate", path);
  auto source = make_decode_source(std::move(*opened), path);
  if (!source) return core::fail(source.error());
  return decode_head(DecodeState(path, rate, std::move(*source)), seconds);
}

// The chunk may be empty with reached_end set, when the previous piece stopped right at the end.
// The state must not be read further after that, as its source has been drained.
core::Result<DecodedChunk> decode_next(DecodeState& state, double seconds) {
  DecodedChunk chunk;
  auto ended = decode_until(state, chunk.samples, frames_for(seconds, state.sample_rate));
  if (!ended) return core::fail(ended.error());
  chunk.reached_end = *ended;
  if (chunk.reached_end) log_summary(state);
  return chunk;
}

}  // namespace keltro::audio
