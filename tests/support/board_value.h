#pragma once
// The board as a JSON value tree: the reference form the program's texts
// are checked against (board_text.h writes library.json and the compact
// text straight from the records, byte for byte the value's dump(2) and
// json_text). Objects as board_json.h lists them.

#include <nlohmann/json.hpp>

#include "core/board/board.h"
#include "core/platform/result.h"

namespace keltro::core {

// Fail only for a card whose position is not a finite number, which JSON
// cannot carry.
Result<nlohmann::json> card_to_value(const Card& card);
nlohmann::json column_to_value(const Column& column);
Result<nlohmann::json> board_to_value(const Board& board);

}  // namespace keltro::core
