/*
 * Every handler here takes just the call's context and returns a JSON answer or an error, which is
 * the shape the table's CommandHandler pointer needs.
 */
#pragma once
// Playout commands: carts, pre-loads, list volumes and devices, audio and autocue settings.
// Handlers of the command table (see command_table.h).

#include "app/bridge/command_context.h"
#include "app/json/json_text.h"
#include "core/platform/result.h"

namespace keltro::app::commands {

core::Result<JsonText> cart_play(CommandContext& ctx);
core::Result<JsonText> cart_stop(CommandContext& ctx);
core::Result<JsonText> cart_fade(CommandContext& ctx);
core::Result<JsonText> cart_stop_all(CommandContext& ctx);
core::Result<JsonText> preload_track(CommandContext& ctx);
core::Result<JsonText> drop_preloaded_tracks(CommandContext& ctx);
// Answers {volume, seq} where the cart commands answer null, so the page has to read the result.
core::Result<JsonText> set_list_volume(CommandContext& ctx);
core::Result<JsonText> set_list_audio_device(CommandContext& ctx);
// Answers with a bare number.
core::Result<JsonText> adopt_legacy_playout_default(CommandContext& ctx);
core::Result<JsonText> list_audio_outputs(CommandContext& ctx);
core::Result<JsonText> get_audio_settings(CommandContext& ctx);
// Answers the same keys that set_autocue_settings takes in its "settings" argument.
core::Result<JsonText> get_autocue_settings(CommandContext& ctx);
core::Result<JsonText> set_autocue_settings(CommandContext& ctx);
core::Result<JsonText> is_supported_audio(CommandContext& ctx);

}  // namespace keltro::app::commands
