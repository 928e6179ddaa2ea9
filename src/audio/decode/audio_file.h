#pragma once
// Opening an audio file with FFmpeg: the container reader over our own file
// handle (a regular file only, never followed to other files or URLs), the
// first audio track with a known codec, its announced length, title and
// artist; and the decoder for that track.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/decode/decode_source.h"
#include "core/platform/result.h"

namespace keltro::audio {

class Demuxer;  // FFmpeg container reader over an open file

struct OpenedAudio {
  OpenedAudio();
  OpenedAudio(OpenedAudio&&) noexcept;
  OpenedAudio& operator=(OpenedAudio&&) noexcept;
  ~OpenedAudio();

  std::unique_ptr<Demuxer> demuxer;
  // The track's sample rate in Hz; 0 when the file announces none.
  std::uint32_t sample_rate = 0;
  // Total frames when the container announces them in its header (lengths
  // estimated from the bit rate do not count).
  std::optional<std::uint64_t> total_frames;
  std::optional<std::string> title;
  std::optional<std::string> artist;
};

// The sample rates a track may announce. Beyond them a header is damaged or
// hostile (a WAV can claim any rate), and every buffer sized for seconds of
// audio would be sized from it.
inline constexpr std::uint32_t kMinSampleRate = 1000;
inline constexpr std::uint32_t kMaxSampleRate = 768000;

// Errors: "open {}: {}", "unrecognized audio format for {}: {}",
// "no decodable audio track in {}", "{}: unsupported sample rate {} Hz"
// (outside kMinSampleRate..kMaxSampleRate).
core::Result<OpenedAudio> open_audio(const std::string& path);

// The decoder for the chosen track; "unsupported codec in {}: {}".
core::Result<std::unique_ptr<DecodeSource>> make_decode_source(OpenedAudio opened,
                                                               const std::string& path);

}  // namespace keltro::audio
