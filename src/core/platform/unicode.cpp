/*
 * Checks, repairs, trims and lower-cases UTF-8 text with ICU. The forward loops share one decoder,
 * which moves past an ill-formed sequence as well, so each round advances. Lower-casing repairs
 * its input first and then works in ICU's UTF-16 string.
 */
#include "core/platform/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace keltro::core {
namespace {

// Decodes the next code point at `i`; a negative value marks an ill-formed
// sequence (and `i` has moved past it).
UChar32 next_code_point(std::string_view text, int32_t& i) {
  UChar32 c = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  int32_t i = 0;
  while (i < static_cast<int32_t>(text.size())) {
    if (next_code_point(text, i) < 0) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  int32_t i = 0;
  while (i < static_cast<int32_t>(text.size())) {
    int32_t start = i;
    UChar32 c = next_code_point(text, i);
    if (c < 0) {
      // The replacement takes three bytes, so the text can grow: a stray 0xFF between two letters
      // turns 3 bytes into 5.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::string trim_white_space(std::string_view text) {
  int32_t size = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < size) {
    int32_t next = begin;
    UChar32 c = next_code_point(text, next);
    // An ill-formed sequence is not white space: it ends the trimming and stays in the text.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = size;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // With `begin` as the lower bound, the backward step cannot enter the part already trimmed.
    U8_PREV(bytes, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string to_lower_full(std::string_view text) {
  std::string valid = to_valid_utf8(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(valid);
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace keltro::core
