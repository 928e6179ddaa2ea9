#pragma once
// Tag, artwork and colour commands on audio files.
// Handlers of the command table (see command_table.h).

#include "app/bridge/command_context.h"
#include "app/json/json_text.h"
#include "core/platform/result.h"

namespace keltro::app::commands {

core::Result<JsonText> probe_audio_file(CommandContext& ctx);
core::Result<JsonText> write_audio_tags(CommandContext& ctx);
core::Result<JsonText> read_artwork(CommandContext& ctx);
core::Result<JsonText> write_artwork(CommandContext& ctx);
core::Result<JsonText> read_colour(CommandContext& ctx);
core::Result<JsonText> write_colour(CommandContext& ctx);

}  // namespace keltro::app::commands
