#pragma once
// The one way into the JSON library's reader for text from anywhere (files,
// frames, calls). The library's lexer takes a NUL byte as the end of its
// input, so "{...}" followed by a NUL and anything at all would read as one
// valid value; a text holding a raw NUL is refused here before it is parsed.
// (A NUL inside a JSON string is written "\u0000", never raw.)

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"

namespace keltro::core {

// The offset of the first raw NUL byte of the text, or npos.
std::size_t json_raw_nul_offset(std::string_view text);

// The reader's error for the NUL byte at `offset`, placed like its other
// errors: "parse error at line 1, column 9: a NUL byte, which JSON text
// cannot hold".
nlohmann::json::parse_error json_nul_error(std::string_view text, std::size_t offset);

// The JSON library's SAX reader over the whole text; a raw NUL is reported to
// the handler's parse_error like any other fault, and nothing is read.
template <class Sax>
bool sax_parse_json(std::string_view text, Sax* sax, bool strict = true) {
  if (const std::size_t at = json_raw_nul_offset(text); at != std::string_view::npos) {
    sax->parse_error(at + 1, std::string(1, '\0'), json_nul_error(text, at));
    return false;
  }
  return nlohmann::json::sax_parse(text, sax, nlohmann::json::input_format_t::json, strict);
}

// One JSON value and nothing else (white space aside). The error is the
// reader's message without its "[json.exception...] " tag; it may quote
// bytes of the text that are not UTF-8.
Result<nlohmann::json> parse_json(std::string_view text);

// The reader's message without its "[json.exception.parse_error.101] " tag.
std::string json_error_text(const std::exception& error);

// A text holding the reader's message, without the bytes the message quotes
// from what it read ("; last read: '...'"): for log records about files that
// hold secrets (settings.json keeps the Control API token).
std::string without_read_text(std::string_view text);

}  // namespace keltro::core
