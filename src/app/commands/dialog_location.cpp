/*
 * Turns a location into a path in one of two ways. Text starting with a slash is taken without
 * decoding, so a % in it stays a %, while a file URL has its path part cut out and
 * percent-decoded. Both ways end in to_valid_utf8.
 */
#include "app/commands/dialog_location.h"

#include "core/platform/unicode.h"

namespace keltro::app {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

core::Result<std::string> percent_decoded(std::string_view text, std::string_view location) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text, so a trailing %4 is refused. %20 gives 2 * 16 + 0 =
    // 32, a space.
    int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) return core::fail("invalid file URL: {}", location);
    char byte = static_cast<char>(high * 16 + low);
    // A zero byte would end the path early wherever it is used as a C string.
    if (byte == '\0') return core::fail("invalid file URL: {}", location);
    out += byte;
    i += 2;
  }
  return out;
}

}  // namespace

core::Result<std::string> location_to_path(std::string_view location) {
  if (location.starts_with("/")) return core::to_valid_utf8(location);
  std::size_t colon = location.find(':');
  std::string_view scheme = colon == std::string_view::npos ? "" : location.substr(0, colon);
  // Setting bit 0x20 turns upper-case ASCII letters into lower-case ones, so FILE and file both
  // match.
  bool file_scheme = scheme.size() == 4 && (scheme[0] | 0x20) == 'f' && (scheme[1] | 0x20) == 'i' &&
                     (scheme[2] | 0x20) == 'l' && (scheme[3] | 0x20) == 'e';
  if (!file_scheme || !location.substr(colon).starts_with("://")) {
    return core::fail("not a local file: {}", core::to_valid_utf8(location));
  }
  std::string_view rest = location.substr(colon + 3);
  std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (slash == std::string_view::npos || !(host.empty() || host == "localhost")) {
    return core::fail("not a local file: {}", core::to_valid_utf8(location));
  }
  std::string_view path = rest.substr(slash);
  // The query and fragment are cut before decoding, so an escaped %3F stays part of the file name.
  path = path.substr(0, path.find_first_of("?#"));
  auto decoded = percent_decoded(path, location);
  if (!decoded) return std::unexpected(decoded.error());
  return core::to_valid_utf8(*decoded);
}

}  // namespace keltro::app
