#include "app/commands/dialog_commands.h"

#include "app/commands/command_table.h"

namespace keltro::app::commands {

core::Result<JsonText> pick_audio_files(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> pick_image_file(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> pick_library_file(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> pick_import_folder(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> export_library_file(CommandContext& ctx) { return not_built_yet(ctx); }

}  // namespace keltro::app::commands
