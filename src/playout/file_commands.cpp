/*
 * Hands tag, artwork, probe and output-device requests to the audio layer and returns its results
 * and errors as they come. Two functions do work of their own: read_artwork joins the picture's
 * type and base64 data into one data URL, and is_supported_audio judges a path by its text without
 * opening the file. No state is kept between calls.
 */
#include "playout/file_commands.h"

#include <fmt/format.h>

#include "audio/tags/artwork_tags.h"
#include "audio/tags/ascii_text.h"
#include "audio/tags/colour_tags.h"

namespace keltro::playout {

std::optional<std::string> read_colour(const std::string& path) { return audio::read_colour(path); }

core::Status write_colour(const std::string& path, const std::optional<std::string>& colour) {
  return audio::write_colour(path, colour);
}

std::optional<std::string> read_artwork(const std::string& path) {
  auto artwork = audio::read_artwork(path);
  if (!artwork) return std::nullopt;
  return fmt::format("data:{};base64,{}", artwork->mime_type, artwork->base64_data);
}

core::Status write_artwork(const std::string& path, const std::string& image_path) {
  return audio::write_artwork(path, image_path);
}

core::Result<audio::ProbeInfo> probe_audio_file(const std::string& path) { return audio::probe_file(path); }

core::Status write_audio_tags(const std::string& path, const std::string& title, const std::string& artist) {
  return audio::write_audio_tags(path, title, artist);
}

core::Result<std::vector<audio::OutputDevice>> list_audio_outputs(audio::OutputHost& host) {
  return audio::list_output_devices(host);
}

bool is_supported_audio(std::string_view path) {
  // The folder part is cut off first, so a dot in it does not count: "shows.mp3/intro" leaves
  // "intro", which has no ending.
  const auto separator = path.find_last_of("/\\");
  const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  // "Jingle.MP3" gives "mp3" and matches; "jingle." gives an empty ending, which matches nothing.
  const std::string ending = audio::ascii_lowered(name.substr(dot + 1));
  for (std::string_view known : {"mp3", "mp2", "wav", "flac", "ogg", "m4a", "aac"}) {
    if (ending == known) return true;
  }
  return false;
}

}  // namespace keltro::playout
