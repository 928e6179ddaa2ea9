#pragma once
// Application and settings commands: version, machine serial, settings.json, UI switches, address probe.
// Handlers of the command table (see command_table.h).

#include "app/bridge/command_context.h"
#include "app/json/json_text.h"
#include "core/platform/result.h"

namespace keltro::app::commands {

core::Result<JsonText> app_version(CommandContext& ctx);
core::Result<JsonText> machine_serial(CommandContext& ctx);
core::Result<JsonText> probe_url(CommandContext& ctx);
core::Result<JsonText> load_settings(CommandContext& ctx);
core::Result<JsonText> save_settings(CommandContext& ctx);
core::Result<JsonText> get_ui_settings(CommandContext& ctx);

}  // namespace keltro::app::commands
