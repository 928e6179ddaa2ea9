#include "app/commands/window_commands.h"

#include "app/commands/command_table.h"

namespace keltro::app::commands {

core::Result<JsonText> show_main_window(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> open_url(CommandContext& ctx) { return not_built_yet(ctx); }

}  // namespace keltro::app::commands
