#include "app/commands/app_commands.h"

#include "app/commands/command_table.h"
#include "app/events/event_payloads.h"
#include "app/update/update_check.h"
#include "core/settings/settings_file.h"
#include "core/settings/ui_state.h"
#include "core/system/http_fetch.h"
#include "core/system/machine_info.h"
#include "playout/playout_state.h"

namespace keltro::app::commands {

core::Result<JsonText> app_version(CommandContext&) { return json_string(kAppVersion); }

core::Result<JsonText> machine_serial(CommandContext&) { return json_string(core::cached_machine_serial()); }

// Whether the address answers with a body; never a rejection. The HTTP
// helper fetches only http and https, redirects included.
core::Result<JsonText> probe_url(CommandContext& ctx) {
  auto url = ctx.args().text("url");
  if (!url) return std::unexpected(url.error());
  return json_bool(core::http_get_text(*url).has_value());
}

core::Result<JsonText> load_settings(CommandContext&) { return json_of(core::read_settings()); }

// Each top-level key of `settings` replaces that key of settings.json whole;
// a value that is not an object is an argument error and never reaches the
// file. A patch that holds "audio" is written by the playout's settings
// store, in its order, so that the settings in memory (read by
// get_audio_settings and every later stored level) are what the file holds.
core::Result<JsonText> save_settings(CommandContext& ctx) {
  auto settings = ctx.args().object("settings");
  if (!settings) return std::unexpected(settings.error());
  const bool audio = settings->contains("audio");
  auto saved = audio ? ctx.audio().playout->audio_settings().store_patch(std::move(*settings))
                     : core::save_settings_section(*settings);
  if (!saved) return std::unexpected(saved.error());
  return json_null();
}

core::Result<JsonText> get_ui_settings(CommandContext& ctx) {
  const core::UiSettings settings = core::current_ui_settings(*ctx.ui());
  return JsonText{board_event_payload(core::BoardEvent{core::board_event::Ui{settings}})};
}

}  // namespace keltro::app::commands
