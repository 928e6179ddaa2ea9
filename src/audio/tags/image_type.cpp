/*
 * Names the MIME type of a cover image in two independent ways, from its signature bytes or from
 * its file ending, and gives nullopt when the way asked finds no match.
 */
#include "audio/tags/image_type.h"

#include "audio/tags/ascii_text.h"

namespace keltro::audio {

std::optional<std::string> image_mime_by_content(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return "image/png";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "image/gif";
  if (b.size() >= 13 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::optional<std::string> image_mime_by_ending(std::string_view path) {
  // The search covers the whole path, so for "music.d/cover" the ending is "d/cover", which
  // matches nothing.
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string ending = ascii_lowered(path.substr(dot + 1));
  if (ending == "jpg" || ending == "jpeg") return "image/jpeg";
  if (ending == "png") return "image/png";
  if (ending == "gif") return "image/gif";
  if (ending == "webp") return "image/webp";
  return std::nullopt;
}

}  // namespace keltro::audio
