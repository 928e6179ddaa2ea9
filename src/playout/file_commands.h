#pragma once
// The audio engine's file services as the command layer reaches them through
// the playout: tag and artwork reading and writing, probing, the output
// device list and the supported-extension test. None of them touches the
// playout state; each runs on the calling thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/output/devices.h"
#include "audio/output/output_host.h"
#include "audio/decode/probe.h"
#include "core/platform/result.h"

namespace keltro::playout {

// The card colour stored in the file ("#rrggbb"), or none.
std::optional<std::string> read_colour(const std::string& path);

// Stores the colour ("#rrggbb" or "rrggbb") in the file, or removes it when
// there is none; a malformed colour fails before the file is touched.
core::Status write_colour(const std::string& path, const std::optional<std::string>& colour);

// The cover art as a data URL "data:{mime};base64,{data}", or none.
std::optional<std::string> read_artwork(const std::string& path);

core::Status write_artwork(const std::string& path, const std::string& image_path);

core::Result<audio::ProbeInfo> probe_audio_file(const std::string& path);

core::Status write_audio_tags(const std::string& path, const std::string& title, const std::string& artist);

core::Result<std::vector<audio::OutputDevice>> list_audio_outputs(audio::OutputHost& host);

// Whether the file name (after the last "/" or "\") ends in .mp3, .mp2,
// .wav, .flac, .ogg, .m4a or .aac in any ASCII case; a name whose only dot
// is its first character has no ending.
bool is_supported_audio(std::string_view path);

}  // namespace keltro::playout
