#pragma once
// Library and import-folder commands: export, import (check, append, overwrite), the import folder.
// Handlers of the command table (see command_table.h).

#include "app/bridge/command_context.h"
#include "app/json/json_text.h"
#include "core/platform/result.h"

namespace keltro::app::commands {

core::Result<JsonText> library_export(CommandContext& ctx);
core::Result<JsonText> library_import(CommandContext& ctx);
core::Result<JsonText> library_import_file(CommandContext& ctx);
core::Result<JsonText> list_import_files(CommandContext& ctx);
core::Result<JsonText> get_library_settings(CommandContext& ctx);
core::Result<JsonText> set_library_settings(CommandContext& ctx);

}  // namespace keltro::app::commands
