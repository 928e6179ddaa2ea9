#pragma once
// The one JSON form of the board (library.json, backups, exports, the Control
// API's library): the strict reader that repairs what it read. The texts are
// written from the records by board_text.h.
//
// Objects:  board {"cards", "columns"}
//           list  {"id", "name", "color"?, "collapsed"?}
//           card  {"id", "label", "column", "artist", "filePath", "durationMs",
//                  "exists"?, "position", "autoNext"?}
// A record may also be read from an array of its field values in that order.

#include <cstddef>

#include <nlohmann/json.hpp>

#include "core/board/board.h"
#include "core/platform/result.h"

namespace keltro::core {

struct BoardFromValue {
  Board board;
  std::size_t dropped = 0;  // cards dropped by the repair
};

// Reads a board strictly (any breach anywhere fails the whole reading with
// the reader's message) and repairs it.
Result<BoardFromValue> board_from_value(const nlohmann::json& value);

// Strict readers of one record, with messages in the same words
// ("missing field `position`", "invalid type: null, expected a string").
Result<Card> card_from_value(const nlohmann::json& value);
Result<Column> column_from_value(const nlohmann::json& value);

// How the reader names a JSON value in its messages: "null", "boolean `true`",
// "integer `-5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace keltro::core
