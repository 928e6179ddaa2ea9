#pragma once
// File dialog commands.
// Handlers of the command table (see command_table.h).

#include "app/bridge/command_context.h"
#include "app/json/json_text.h"
#include "core/platform/result.h"

namespace keltro::app::commands {

core::Result<JsonText> pick_audio_files(CommandContext& ctx);
core::Result<JsonText> pick_image_file(CommandContext& ctx);
core::Result<JsonText> pick_library_file(CommandContext& ctx);
core::Result<JsonText> pick_import_folder(CommandContext& ctx);
core::Result<JsonText> export_library_file(CommandContext& ctx);

}  // namespace keltro::app::commands
