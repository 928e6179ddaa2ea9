#include "app/commands/remote_settings_commands.h"

#include "app/commands/command_table.h"

namespace keltro::app::commands {

core::Result<JsonText> get_remote_settings(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> set_remote_settings(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> get_udp_settings(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> set_udp_settings(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> get_ws_api_settings(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> set_ws_api_settings(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> ws_api_status(CommandContext& ctx) { return not_built_yet(ctx); }

}  // namespace keltro::app::commands
