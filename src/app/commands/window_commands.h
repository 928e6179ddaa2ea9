#pragma once
// Window commands: show the main window, open a web address.
// Handlers of the command table (see command_table.h).

#include "app/bridge/command_context.h"
#include "app/json/json_text.h"
#include "core/platform/result.h"

namespace keltro::app::commands {

core::Result<JsonText> show_main_window(CommandContext& ctx);
core::Result<JsonText> open_url(CommandContext& ctx);

}  // namespace keltro::app::commands
