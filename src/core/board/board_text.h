#pragma once
// library.json's text straight from the board, without building a JSON value
// tree first: byte for byte what pretty-printing board_to_value gives (keys
// sorted, two-space indentation, no newline at the end), at about the cost of
// serialising alone. The library saver writes through it.

#include <string>

#include "core/board/board.h"
#include "core/platform/result.h"

namespace keltro::core {

// Fails for a position that is not a finite number and for text that is not
// valid UTF-8, which JSON cannot carry.
Result<std::string> board_to_pretty_json(const Board& board);

}  // namespace keltro::core
