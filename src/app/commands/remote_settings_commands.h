#pragma once
// Remote settings commands: allow list, UDP listener, Control API server.
// Handlers of the command table (see command_table.h).

#include "app/bridge/command_context.h"
#include "app/json/json_text.h"
#include "core/platform/result.h"

namespace keltro::app::commands {

core::Result<JsonText> get_remote_settings(CommandContext& ctx);
core::Result<JsonText> set_remote_settings(CommandContext& ctx);
core::Result<JsonText> get_udp_settings(CommandContext& ctx);
core::Result<JsonText> set_udp_settings(CommandContext& ctx);
core::Result<JsonText> get_ws_api_settings(CommandContext& ctx);
core::Result<JsonText> set_ws_api_settings(CommandContext& ctx);
core::Result<JsonText> ws_api_status(CommandContext& ctx);

}  // namespace keltro::app::commands
