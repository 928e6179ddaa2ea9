#pragma once
// library.json's text straight from the board, without building a JSON value
// tree first: byte for byte what pretty-printing board_to_value gives (keys
// sorted, two-space indentation, no newline at the end), at about the cost of
// serialising alone. The library saver writes through it. The same for the
// library's compact text.

#include <string>

#include "core/board/board.h"
#include "core/platform/result.h"

namespace keltro::core {

// Fails for a position that is not a finite number and for text that is not
// valid UTF-8, which JSON cannot carry.
Result<std::string> board_to_pretty_json(const Board& board);

// The library's compact text (the Control API serves and pushes it): byte
// for byte json_text(board_to_value(board)), keys sorted, no blanks, bytes
// that are not UTF-8 replaced. Empty when a position is not a finite
// number (board_to_value then fails).
std::string board_to_compact_json(const Board& board);

}  // namespace keltro::core
