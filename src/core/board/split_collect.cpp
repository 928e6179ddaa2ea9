/*
 * Cuts a text at each separator in one left-to-right pass, copying the pieces out: "a,,b" at ','
 * gives "a", "" and "b".
 */
#include "core/board/split_collect.h"

namespace keltro::core {

std::vector<std::string> split_collect(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      // After a trailing separator start equals text.size(), which substr accepts, giving an empty
      // piece.
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace keltro::core
