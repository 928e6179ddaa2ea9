/*
 * Decodes the head of a file and, on request, moves its start to the first sound that is loud
 * enough. decode_for_play gets the head from decode_initial and hands it to apply_autocue, which
 * scans the samples and pulls in more through extend while it finds only silence. An empty
 * start.decoder marks the file's end for both loops, and the frame index found gives both the cut
 * and the lead-in time.
 */
#include "audio/decode/autocue.h"

#include <cmath>
#include <exception>
#include <new>

namespace keltro::audio {
namespace {

// Appends one more second; drops the decoder when the file has ended.
core::Status extend(DecodedStart& start) {
  auto chunk = decode_next(*start.decoder, 1.0);
  if (!chunk) return core::fail(chunk.error());
  start.samples.insert(start.samples.end(), chunk->samples.begin(), chunk->samples.end());
  if (chunk->reached_end) start.decoder.reset();
  return core::ok();
}

}  // namespace

core::Result<DecodedStart> apply_autocue(DecodedStart start, double initial_secs,
                                         float threshold_db,
                                         const std::function<core::Result<DecodedStart>()>& reopen) {
  // Decibels to linear amplitude: -40 dB gives 10^-2 = 0.01.
  const float level = std::pow(10.0f, threshold_db / 20.0f);
  const std::uint64_t limit = std::uint64_t{kAutocueSearchSeconds} * start.sample_rate;
  std::size_t frame = 0;
  for (;;) {
    const std::size_t frames = start.samples.size() / 2;
    // The index keeps its place between rounds, so only newly added samples are scanned.
    for (; frame < frames; ++frame) {
      // A NaN never reaches the level.
      if (std::fabs(start.samples[2 * frame]) >= level ||
          std::fabs(start.samples[2 * frame + 1]) >= level) {
        break;
      }
    }
    if (frame < frames) break;  // found
    // Tested only once the buffered samples are scanned, so a sound past the limit still counts if
    // it was already decoded.
    if (frame >= limit || !start.decoder) return reopen();
    if (auto more = extend(start); !more) return core::fail(more.error());
  }

  if (frame > 0) {
    start.samples.erase(start.samples.begin(),
                        start.samples.begin() + static_cast<std::ptrdiff_t>(2 * frame));
    if (auto wanted = frames_for(initial_secs, start.sample_rate)) {
      // Grows by whole seconds and may overshoot: at 48000 Hz a 2 s head cut by 0.5 s holds 72000
      // of 96000 frames, and one round makes it 120000.
      while (start.samples.size() / 2 < *wanted && start.decoder) {
        if (auto more = extend(start); !more) return core::fail(more.error());
      }
    }
  }
  const std::uint64_t rate = start.sample_rate == 0 ? 1 : start.sample_rate;
  // Rounds down: 1000 frames at 44100 Hz give 22 ms.
  start.lead_in_ms = std::uint64_t{frame} * 1000 / rate;
  return start;
}

core::Result<DecodedStart> decode_for_play(const std::string& path, double initial_secs,
                                           bool autocue, float threshold_db) {
  // Play and pre-load run this on the command layer's threads: whatever a
  // damaged file provokes comes back as a text, never as an exception.
  try {
    auto start = decode_initial(path, initial_secs);
    if (!start || !autocue) return start;
    return apply_autocue(std::move(*start), initial_secs, threshold_db,
                         [&] { return decode_initial(path, initial_secs); });
  } catch (const std::bad_alloc&) {
    return core::fail("{}: out of memory while decoding", path);
  } catch (const std::exception& e) {
    return core::fail("{}: decode failed: {}", path, e.what());
  }
}

}  // namespace keltro::audio
