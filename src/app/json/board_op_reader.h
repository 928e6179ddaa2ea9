#pragma once
// Reads the argument `op` of board_apply into a BoardOp, with the Card an
// insertCard carries. Two shapes: an object whose member "op" names the edit
// (fields by name, unknown members ignored), or an array of the edit's name
// and then every field value in order. A Card is an object, or an array of
// its nine values (only autoNext may be left off at the end).
//
// Failures answer the reason only ("missing field `count`",
// "invalid length 1, expected struct variant BoardOp::RenameColumn with 2
// elements", ...); ArgReader puts it into the argument error.

#include <nlohmann/json.hpp>

#include "app/json/strict_parse.h"
#include "core/board/board.h"
#include "core/board/board_op.h"
#include "core/platform/result.h"

namespace keltro::app {

// `repeated`: the keys repeated inside the value, pointers relative to it; a
// field of the edit or of its card given twice is refused.
core::Result<core::BoardOp> read_board_op(const nlohmann::json& value, const RepeatedKeys& repeated = {});
core::Result<core::Card> read_card(const nlohmann::json& value, const RepeatedKeys& repeated = {});

}  // namespace keltro::app
