/*
 * Connects the page's playout calls to the playout object held by the context's audio handle.
 * Handlers with arguments read and check them first and return on the first bad one, so the
 * playout is not called with half a request. Calls that may cause events also get the audio sink.
 * Commands without a result of their own answer null through null_or_error, and the others write
 * their JSON by hand. The settings reader and writer at the top convert between that JSON and the
 * playout's own types.
 */
#include "app/commands/playout_commands.h"

#include "app/commands/command_table.h"
#include "app/json/field_record.h"
#include "playout/audio_settings.h"
#include "playout/file_commands.h"

namespace keltro::app::commands {
namespace {

// {enabled, thresholdDb}, both required; or [enabled, thresholdDb].
core::Result<playout::AutocueSettings> read_autocue_settings(const nlohmann::json& value,
                                                             const RepeatedKeys& repeated) {
  // The order of these key names fixes the indexes used below: 0 is enabled, 1 is thresholdDb.
  // Both are required, so the pointers are used without a null test. {"thresholdDb": -40,
  // "enabled": true} therefore gives true and -40.
  auto fields = record_fields(value, repeated, "AutocueSettings", {"enabled", "thresholdDb"});
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto enabled = read_bool(*(*fields)[0]);
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  auto threshold = read_f32(*(*fields)[1]);
  if (!threshold) return std::unexpected(std::move(threshold.error()));
  return playout::AutocueSettings{*enabled, *threshold};
}

JsonText audio_settings_json(const playout::AudioSettings& settings) {
  core::JsonWriter out;
  out.begin_object().key("playoutDeviceId");
  // The key is already written, so a value must follow in both branches. A missing device becomes
  // an explicit null.
  if (settings.playout_device_id) {
    out.string(*settings.playout_device_id);
  } else {
    out.null();
  }
  out.key("listDeviceIds").begin_object();
  // Each list id becomes a key of the object, and with no entries the page still gets an empty
  // object.
  for (const auto& [list, device] : settings.list_device_ids) out.key(list).string(device);
  out.end_object().key("listVolumes").begin_object();
  for (const auto& [list, volume] : settings.list_volumes) out.key(list).number_f32(volume);
  out.end_object().end_object();
  return json_of(out);
}

}  // namespace

core::Result<JsonText> cart_play(CommandContext& ctx) {
  const ArgReader args = ctx.args();
  // When several arguments are bad, the order of these reads decides which error the page sees: a
  // bad cellId hides a bad durationMs.
  auto cell = args.text("cellId");
  if (!cell) return std::unexpected(cell.error());
  auto column = args.text("columnId");
  if (!column) return std::unexpected(column.error());
  auto path = args.text("filePath");
  if (!path) return std::unexpected(path.error());
  auto duration = args.unsigned64("durationMs");
  if (!duration) return std::unexpected(duration.error());
  const PlayoutHandle& audio = ctx.audio();
  return null_or_error(audio.playout->cart_play(*cell, *column, *path, *duration, audio.sink));
}

core::Result<JsonText> cart_stop(CommandContext& ctx) {
  auto cell = ctx.args().text("cellId");
  if (!cell) return std::unexpected(cell.error());
  const PlayoutHandle& audio = ctx.audio();
  return null_or_error(audio.playout->cart_stop(*cell, audio.sink));
}

core::Result<JsonText> cart_fade(CommandContext& ctx) {
  const ArgReader args = ctx.args();
  auto cell = args.text("cellId");
  if (!cell) return std::unexpected(cell.error());
  auto rate = args.float32("rampDbPerSec");
  if (!rate) return std::unexpected(rate.error());
  const PlayoutHandle& audio = ctx.audio();
  return null_or_error(audio.playout->cart_fade(*cell, *rate, audio.sink));
}

// Takes no arguments, so a failure can come only from the playout call.
core::Result<JsonText> cart_stop_all(CommandContext& ctx) {
  const PlayoutHandle& audio = ctx.audio();
  return null_or_error(audio.playout->cart_stop_all(audio.sink));
}

core::Result<JsonText> preload_track(CommandContext& ctx) {
  const ArgReader args = ctx.args();
  auto column = args.text("columnId");
  if (!column) return std::unexpected(column.error());
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  const PlayoutHandle& audio = ctx.audio();
  return null_or_error(audio.playout->preload_track(*column, *path, audio.sink));
}

// No sink is passed here, unlike in preload_track, so the playout gets no channel for events from
// this call.
core::Result<JsonText> drop_preloaded_tracks(CommandContext& ctx) {
  auto paths = ctx.args().texts("paths");
  if (!paths) return std::unexpected(paths.error());
  return null_or_error(ctx.audio().playout->drop_preloaded_tracks(*paths));
}

core::Result<JsonText> set_list_volume(CommandContext& ctx) {
  const ArgReader args = ctx.args();
  auto list = args.text("listId");
  if (!list) return std::unexpected(list.error());
  auto volume = args.float32("volume");
  if (!volume) return std::unexpected(volume.error());
  auto persist = args.boolean("persist");
  if (!persist) return std::unexpected(persist.error());
  const PlayoutHandle& audio = ctx.audio();
  // The answer carries the volume and seq that the playout returned, not the number requested. A
  // page that shows its own input instead could differ from what was applied.
  auto applied = audio.playout->set_list_volume(*list, *volume, *persist, audio.sink);
  if (!applied) return std::unexpected(std::move(applied.error()));
  core::JsonWriter out;
  out.begin_object().key("volume").number_f32(applied->volume).key("seq").unsigned_integer(applied->seq).end_object();
  return json_of(out);
}

core::Result<JsonText> set_list_audio_device(CommandContext& ctx) {
  const ArgReader args = ctx.args();
  auto list = args.text("listId");
  if (!list) return std::unexpected(list.error());
  // Two layers are at work: the result fails for a bad argument, while a null deviceId is a
  // success holding no text. The test below catches only the first, and the null travels on to the
  // playout.
  auto device = args.text_or_null("deviceId");
  if (!device) return std::unexpected(device.error());
  const PlayoutHandle& audio = ctx.audio();
  return null_or_error(audio.playout->set_list_audio_device(*list, *device, audio.sink));
}

core::Result<JsonText> adopt_legacy_playout_default(CommandContext& ctx) {
  auto lists = ctx.args().texts("listIds");
  if (!lists) return std::unexpected(lists.error());
  // Works on the playout's own audio settings object and not on a copy made here. The number it
  // returns is the whole answer, written as a bare JSON number.
  auto moved = playout::adopt_legacy_playout_default(ctx.audio().playout->audio_settings(), *lists);
  if (!moved) return std::unexpected(std::move(moved.error()));
  core::JsonWriter out;
  out.unsigned_integer(*moved);
  return json_of(out);
}

core::Result<JsonText> list_audio_outputs(CommandContext& ctx) {
  // The devices come from the context's output host, so this handler does not touch the playout
  // handle. No devices gives an empty array, and a failed listing rejects the call.
  auto devices = playout::list_audio_outputs(*ctx.context()->output_host);
  if (!devices) return std::unexpected(std::move(devices.error()));
  core::JsonWriter out;
  out.begin_array();
  for (const auto& device : *devices) {
    out.begin_object().key("id").string(device.id).key("name").string(device.name);
    out.key("isDefault").boolean(device.is_default).end_object();
  }
  out.end_array();
  return json_of(out);
}

core::Result<JsonText> get_audio_settings(CommandContext& ctx) {
  auto settings = ctx.audio().playout->audio_settings().current();
  if (!settings) return std::unexpected(std::move(settings.error()));
  return audio_settings_json(*settings);
}

core::Result<JsonText> get_autocue_settings(CommandContext& ctx) {
  auto settings = ctx.audio().playout->autocue_settings();
  if (!settings) return std::unexpected(std::move(settings.error()));
  // The keys are the ones read_autocue_settings accepts, so the page can change this object and
  // send it back as "settings". Rename them in both places together.
  core::JsonWriter out;
  out.begin_object().key("enabled").boolean(settings->enabled);
  out.key("thresholdDb").number_f32(settings->threshold_db).end_object();
  return json_of(out);
}

core::Result<JsonText> set_autocue_settings(CommandContext& ctx) {
  // The reader turns the JSON into a typed value first, so a wrong type is rejected before the
  // current settings are touched.
  auto settings = ctx.args().record("settings", read_autocue_settings);
  if (!settings) return std::unexpected(settings.error());
  return null_or_error(ctx.audio().playout->set_autocue_settings(*settings));
}

core::Result<JsonText> is_supported_audio(CommandContext& ctx) {
  auto path = ctx.args().text("path");
  if (!path) return std::unexpected(path.error());
  // An unsupported file is a normal false answer. Only a bad path argument rejects the call.
  return json_bool(playout::is_supported_audio(*path));
}

}  // namespace keltro::app::commands
