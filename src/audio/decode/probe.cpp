#include "audio/decode/probe.h"

#include "audio/decode/audio_file.h"
#include "audio/decode/decoder.h"
#include "audio/tags/id3_tag.h"
#include "core/platform/unicode.h"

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

// Fills a missing title or artist from the first "TIT2" or "TPE1" frame of
// the file's ID3v2 tag (a leading tag, or the ID3 chunk of a WAV or AIFF
// file); a file without a readable tag changes nothing.
void fill_from_id3(const std::string& path, ProbeInfo& info) {
  if (info.title && info.artist) return;
  auto tag = read_id3_tag(path);
  if (!tag) return;
  bool title_seen = info.title.has_value();
  bool artist_seen = info.artist.has_value();
  for (const Id3Frame& frame : tag->frames) {
    const std::string id = frame.id();
    std::optional<std::string>* field = nullptr;
    if (id == "TIT2" && !title_seen) {
      title_seen = true;
      field = &info.title;
    } else if (id == "TPE1" && !artist_seen) {
      artist_seen = true;
      field = &info.artist;
    } else {
      continue;
    }
    if (auto text = frame.text()) {
      std::string trimmed = core::trim_white_space(core::to_valid_utf8(*text));
      if (!trimmed.empty()) *field = std::move(trimmed);
    }
  }
}

}  // namespace

core::Result<ProbeInfo> probe_file(const std::string& path) {
  auto opened = open_audio(path);
  if (!opened) return core::fail(opened.error());
  ProbeInfo info{std::move(opened->title), std::move(opened->artist), 0};
  const std::uint64_t rate = opened->sample_rate;
  if (rate == 0) return core::fail("{}: unknown sample rate", path);
  std::optional<std::uint64_t> announced = opened->total_frames;
  opened = {};  // closed before the file is read again
  fill_from_id3(path, info);
  std::uint64_t frames = 0;
  if (announced) {
    frames = *announced;
  } else {
    auto counted = count_frames(path);
    if (!counted) return core::fail(counted.error());
    frames = *counted;
  }
  // frames x 1000 / rate without overflow
  info.duration_ms = frames / rate * 1000 + frames % rate * 1000 / rate;
  return info;
}

}  // namespace keltro::audio
