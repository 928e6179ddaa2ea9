#pragma once
// Cover art, title and artist inside audio files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/result.h"

namespace keltro::audio {

struct Artwork {
  std::string mime_type;
  std::string base64_data;
};

// The largest image accepted as cover art: it must fit one FLAC metadata
// block (24-bit length) together with the picture's own header.
inline constexpr std::uint64_t max_artwork_bytes = 16 * 1024 * 1024 - 64 * 1024;

// The front cover, else the first picture. Never fails: every problem means
// no artwork.
std::optional<Artwork> read_artwork(const std::filesystem::path& path);

// Replaces every picture of the file by the image as its front cover. The
// image is recognised as JPEG, PNG, GIF or WebP by content, else by its
// ending; otherwise "{image}: not a recognized image (expected JPEG, PNG,
// GIF or WebP)".
core::Status write_artwork(const std::filesystem::path& path, const std::filesystem::path& image_path);

// Sets title and artist; one that is empty or only white space is removed.
core::Status write_audio_tags(const std::filesystem::path& path, std::string_view title, std::string_view artist);

}  // namespace keltro::audio
