#pragma once
// Board commands: load, edit, arm, advance and lock the board.
// Handlers of the command table (see command_table.h).

#include "app/bridge/command_context.h"
#include "app/json/json_text.h"
#include "core/platform/result.h"

namespace keltro::app::commands {

core::Result<JsonText> board_load(CommandContext& ctx);
core::Result<JsonText> board_apply(CommandContext& ctx);
core::Result<JsonText> board_arm(CommandContext& ctx);
core::Result<JsonText> board_advance(CommandContext& ctx);
core::Result<JsonText> board_set_locked(CommandContext& ctx);

}  // namespace keltro::app::commands
