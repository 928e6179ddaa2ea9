#include "app/commands/playout_commands.h"

#include "app/commands/command_table.h"

namespace keltro::app::commands {

core::Result<JsonText> cart_play(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> cart_stop(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> cart_fade(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> cart_stop_all(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> preload_track(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> drop_preloaded_tracks(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> set_list_volume(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> set_list_audio_device(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> adopt_legacy_playout_default(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> list_audio_outputs(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> get_audio_settings(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> get_autocue_settings(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> set_autocue_settings(CommandContext& ctx) { return not_built_yet(ctx); }
core::Result<JsonText> is_supported_audio(CommandContext& ctx) { return not_built_yet(ctx); }

}  // namespace keltro::app::commands
