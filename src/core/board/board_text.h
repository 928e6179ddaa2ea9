#pragma once
// library.json's text straight from the board, without building a JSON value
// tree first: byte for byte what pretty-printing board_to_value gives (keys
// sorted, two-space indentation, no newline at the end), at about the cost of
// serialising alone. The library saver writes through it. The same for the
// library's compact text.

#include <memory>
#include <string>

#include "core/board/board.h"
#include "core/board/board_snapshot.h"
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
// The same text of a snapshot, written once for all its readers (after an
// edit only for the cards it reached); none when a position is not finite.
std::shared_ptr<const std::string> library_compact_text(const BoardSnapshot& board);

}  // namespace keltro::core
