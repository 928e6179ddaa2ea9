#pragma once
// Update check, installer run and feedback mail.
// Handlers of the command table (see command_table.h).

#include "app/bridge/command_context.h"
#include "app/json/json_text.h"
#include "core/platform/result.h"

namespace keltro::app::commands {

core::Result<JsonText> check_update(CommandContext& ctx);
core::Result<JsonText> run_update(CommandContext& ctx);
core::Result<JsonText> send_feedback(CommandContext& ctx);

}  // namespace keltro::app::commands
