#include "app/commands/tag_commands.h"

#include "app/commands/command_table.h"

namespace keltro::app::commands {

core::Result<JsonText> probe_audio_file(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> write_audio_tags(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> read_artwork(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> write_artwork(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> read_colour(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> write_colour(CommandContext& ctx) { return not_built_yet(ctx); }

}  // namespace keltro::app::commands
