#include "app/commands/app_commands.h"

#include "app/commands/command_table.h"

namespace keltro::app::commands {

// The product version 35.12.4 as the update check compares it.
core::Result<JsonText> app_version(CommandContext&) { return json_string("35.1204"); }

core::Result<JsonText> machine_serial(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> probe_url(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> load_settings(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> save_settings(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> get_ui_settings(CommandContext& ctx) { return not_built_yet(ctx); }

}  // namespace keltro::app::commands
