#pragma once
// library.json's text straight from the board, without building a JSON value
// tree first: byte for byte what pretty-printing its value tree gives (keys
// sorted, two-space indentation, no newline at the end), at about the cost of
// serialising alone, written by the one JSON writer in its pretty layout. The
// library saver writes through it. The same records give the library's
// compact text.

#include <memory>
#include <string>

#include "core/board/board.h"
#include "core/board/board_snapshot.h"
#include "core/platform/result.h"

namespace keltro::core {

// Fails for a position that is not a finite number and for text that is not
// valid UTF-8, which JSON cannot carry.
Result<std::string> board_to_pretty_json(const Board& board);

// The library's compact text of a snapshot (the Control API serves and
// pushes it), written once for all its readers (after an edit only for the
// cards it reached): byte for byte json_text of its value tree, keys
// sorted, no blanks, bytes that are not UTF-8 replaced. None when a position
// is not a finite number.
SharedText library_compact_text(const BoardSnapshot& board);

}  // namespace keltro::core
