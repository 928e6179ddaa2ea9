#include "app/commands/update_commands.h"

#include "app/commands/command_table.h"

namespace keltro::app::commands {

core::Result<JsonText> check_update(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> run_update(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> send_feedback(CommandContext& ctx) { return not_built_yet(ctx); }

}  // namespace keltro::app::commands
