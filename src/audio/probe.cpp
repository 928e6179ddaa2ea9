#include "audio/probe.h"

#include "audio/audio_file.h"
#include "audio/decoder.h"

namespace keltro::audio {
namespace {

// Frames of the whole file, decoded piece by piece so that a long file
// never sits in memory at once.
core::Result<std::uint64_t> count_frames(const std::string& path) {
  constexpr double kPieceSeconds = 10.0;
  auto start = decode_initial(path, kPieceSeconds);
  if (!start) return core::fail(start.error());
  std::uint64_t frames = start->samples.size() / 2;
  std::optional<DecodeState> state = std::move(start->decoder);
  while (state) {
    auto piece = decode_next(*state, kPieceSeconds);
    if (!piece) return core::fail(piece.error());
    frames += piece->samples.size() / 2;
    if (piece->reached_end) state.reset();
  }
  return frames;
}

}  // namespace

core::Result<ProbeInfo> probe_file(const std::string& path) {
  auto opened = open_audio(path);
  if (!opened) return core::fail(opened.error());
  ProbeInfo info{std::move(opened->title), std::move(opened->artist), 0};
  const std::uint64_t rate = opened->sample_rate;
  if (rate == 0) return core::fail("{}: unknown sample rate", path);
  std::uint64_t frames = 0;
  if (opened->total_frames) {
    frames = *opened->total_frames;
  } else {
    opened = {};  // close before decoding the file a second time
    auto counted = count_frames(path);
    if (!counted) return core::fail(counted.error());
    frames = *counted;
  }
  // frames x 1000 / rate without overflow
  info.duration_ms = frames / rate * 1000 + frames % rate * 1000 / rate;
  return info;
}

}  // namespace keltro::audio
