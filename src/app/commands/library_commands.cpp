#include "app/commands/library_commands.h"

#include "app/commands/command_table.h"

namespace keltro::app::commands {

core::Result<JsonText> library_export(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> library_import(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> library_import_file(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> list_import_files(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> get_library_settings(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> set_library_settings(CommandContext& ctx) { return not_built_yet(ctx); }

}  // namespace keltro::app::commands
