/*
 * Text is scanned for a raw NUL before the JSON library parses it. The refusal is built as the
 * library's own parse_error, so it and the exceptions the parser throws pass through the same tag
 * removal and end as a failed Result. The functions share no state.
 */
#include "core/platform/json_read.h"

#include <cstring>

namespace keltro::core {

std::size_t json_raw_nul_offset(std::string_view text) {
  const void* found = std::memchr(text.data(), '\0', text.size());
  if (found == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

nlohmann::json::parse_error json_nul_error(std::string_view text, std::size_t offset) {
  nlohmann::detail::position_t place;
  place.chars_read_total = offset + 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++place.lines_read;
      line_start = i + 1;
    }
  }
  // Columns count from 1 after the last line break: for "{}", a line break, "1" and a NUL, offset
  // is 4 and line_start 3, giving column 2.
  place.chars_read_current_line = offset - line_start + 1;
  return nlohmann::json::parse_error::create(101, place, "a NUL byte, which JSON text cannot hold", nullptr);
}

std::string json_error_text(const std::exception& error) {
  std::string_view what = error.what();
  if (what.starts_with("[json.exception.")) {
    if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

std::string without_read_text(std::string_view text) {
  constexpr std::string_view kOpening = "; last read: '";
  const auto start = text.find(kOpening);
  if (start == std::string_view::npos) return std::string(text);
  // The quoted bytes may hold anything, a quote too: the quote that closes
  // them is the last one before the reader's expectation, or the last one.
  auto close = text.rfind("'; expected ");
  // A match before the quoted bytes does not count as their close.
  if (close == std::string_view::npos || close < start + kOpening.size()) close = text.rfind('\'');
  // With no closing quote the whole rest is dropped, so no quoted byte stays.
  if (close == std::string_view::npos || close < start + kOpening.size()) return std::string(text.substr(0, start));
  std::string out(text.substr(0, start));
  // "x; last read: 'ab'; expected y" becomes "x; expected y".
  out += text.substr(close + 1);
  return out;
}

Result<nlohmann::json> parse_json(std::string_view text) {
  if (const std::size_t at = json_raw_nul_offset(text); at != std::string_view::npos) {
    return fail(json_error_text(json_nul_error(text, at)));
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const std::exception& error) {
    return fail(json_error_text(error));
  }
}

}  // namespace keltro::core
