#pragma once
// The card colour stored inside an audio file: an ID3v2 "PRIV" frame owned
// by ch.pendrawick.colour (three bytes R, G, B), a "COLOUR" Vorbis comment
// "RGB(r,g,b)", or a "Colour: RGB(r,g,b)" fragment of an MP4 comment; WAV
// files may also carry the fragment in their Broadcast Wave coding history.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "audio/tags/general_tag.h"
#include "core/platform/result.h"

namespace keltro::audio {

inline constexpr std::string_view colour_owner = "ch.pendrawick.colour";
inline constexpr std::string_view legacy_colour_owner = "ch.pendrawick.quorvalen.colour";

// "#rrggbb" or nothing. Never fails: an unreadable file or tag and a
// malformed value all mean no colour.
std::optional<std::string> read_colour(const std::filesystem::path& path);

// Stores the colour ("#rrggbb" or "rrggbb", hexadecimal digits of either
// case), or removes it when there is none. A malformed colour fails with
// "{colour}: not a #rrggbb colour" before the file is touched.
core::Status write_colour(const std::filesystem::path& path, const std::optional<std::string>& colour);

// "rgb(r,g,b)" or "RGB(r,g,b)" with decimal components 0 to 255 (spaces
// around them allowed) as "#rrggbb".
std::optional<std::string> parse_rgb_colour(std::string_view text);

// Byte positions (start, end) of the first "colour: rgb(...)" fragment, ASCII
// case ignored; end lies just past its ")".
std::optional<std::pair<std::size_t, std::size_t>> find_colour_fragment(std::string_view text);

// The colour of the first fragment and the text without it.
std::pair<std::optional<std::string>, std::string> split_colour_fragment(std::string_view text);

struct BextChunk {
  std::uint64_t data_offset = 0;
  std::uint64_t data_size = 0;
};

// The first "bext" chunk of a RIFF/WAVE file.
std::optional<BextChunk> find_bext_chunk(const std::filesystem::path& path);

// The coding history of the bext chunk (up to its first NUL byte), with
// ill-formed UTF-8 replaced.
std::optional<std::string> read_bext_history(const std::filesystem::path& path);

// Removes every item whose free-form key is "colour" in any ASCII case.
void remove_colour_items(GeneralTag& tag);

}  // namespace keltro::audio
