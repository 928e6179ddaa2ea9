/*
 * Scans the bytes once with a depth counter and a string flag, without recursion, so it can run
 * ahead of a recursive parser.
 */
#include "core/settings/json_depth.h"

namespace keltro::core {

std::size_t json_too_deep_offset(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped byte, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, the text [[[ answers offset 2.
      if (++depth > limit) return i;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return std::string_view::npos;
}

}  // namespace keltro::core
