#pragma once
// Recognising cover images by their first bytes or by their file name.

#include <optional>
#include <string>
#include <string_view>

namespace keltro::audio {

// "image/jpeg", "image/png", "image/gif" or "image/webp" from the content.
std::optional<std::string> image_mime_by_content(std::string_view bytes);

// The same four from the text after the last "." of `path` (ASCII case
// ignored: jpg, jpeg, png, gif, webp).
std::optional<std::string> image_mime_by_ending(std::string_view path);

}  // namespace keltro::audio
