/*
 * Holds one constant row per command and the functions that read those rows. find_command maps a
 * name to its row through an index built on first use, and the dispatcher then follows the row:
 * its run kind picks the thread, states() lists what must be registered, the handler does the work
 * and failure_text words an exception. Rows live as long as the program, which lets async jobs
 * keep a plain pointer to one.
 */
#include "app/commands/command_table.h"

#include <unordered_map>

#include <fmt/format.h>

#include "app/commands/board_commands.h"
#include "app/commands/playout_commands.h"
#include "app/commands/library_commands.h"
#include "app/commands/tag_commands.h"
#include "app/commands/remote_settings_commands.h"
#include "app/commands/app_commands.h"
#include "app/commands/window_commands.h"
#include "app/commands/update_commands.h"
#include "app/commands/dialog_commands.h"

namespace keltro::app {

namespace {

using A = ArgType;
using S = SharedState;
using R = RunKind;

// Columns are name, run kind, arguments, required states, handler and failure text. Name every
// state a handler uses, because run_command checks only those: save_settings lists `audio` since a
// patch with that key goes through the playout. Starting a command does not compare a call with
// the arguments column; handlers read their arguments themselves, so a key or type changed here
// must change in the handler too. Each async row brings a failure text with one `{}` for the
// message, while sync rows leave it out and get the general wording. `{{}}` means no arguments or
// no states.
constexpr CommandSpec kCommands[] = {
    {"board_load", R::async_blocking, {{}}, {{S::state, S::control}}, commands::board_load, "board_load: task panicked: {}"},
    {"board_apply", R::sync_inline, {{{"op", A::board_op}}}, {{S::board, S::state}}, commands::board_apply},
    {"board_arm", R::sync, {{{"columnId", A::text}, {"cardId", A::text}, {"force", A::boolean}}}, {{S::board, S::state}}, commands::board_arm},
    {"board_advance", R::sync, {{{"cellId", A::text}}}, {{S::board, S::state}}, commands::board_advance},
    {"board_set_locked", R::sync, {{{"locked", A::boolean}}}, {{S::board, S::state}}, commands::board_set_locked},
    {"cart_play", R::async_blocking, {{{"cellId", A::text}, {"columnId", A::text}, {"filePath", A::text}, {"durationMs", A::unsigned64}}}, {{S::audio}}, commands::cart_play, "cart_play: decode task panicked: {}"},
    {"cart_stop", R::sync, {{{"cellId", A::text}}}, {{S::audio}}, commands::cart_stop},
    {"cart_fade", R::sync, {{{"cellId", A::text}, {"rampDbPerSec", A::float32}}}, {{S::audio}}, commands::cart_fade},
    {"cart_stop_all", R::sync, {{}}, {{S::audio}}, commands::cart_stop_all},
    {"preload_track", R::async_blocking, {{{"columnId", A::text}, {"path", A::text}}}, {{S::audio}}, commands::preload_track, "preload_track: decode task panicked: {}"},
    {"drop_preloaded_tracks", R::sync, {{{"paths", A::texts}}}, {{S::audio}}, commands::drop_preloaded_tracks},
    {"set_list_volume", R::async_blocking, {{{"listId", A::text}, {"volume", A::float32}, {"persist", A::boolean}}}, {{S::audio}}, commands::set_list_volume, "set_list_volume: task panicked: {}"},
    {"set_list_audio_device", R::async_blocking, {{{"listId", A::text}, {"deviceId", A::text_or_null}}}, {{S::audio}}, commands::set_list_audio_device, "set_list_audio_device: task panicked: {}"},
    {"adopt_legacy_playout_default", R::async_blocking, {{{"listIds", A::texts}}}, {{S::audio}}, commands::adopt_legacy_playout_default, "adopt_legacy_playout_default: task panicked: {}"},
    {"list_audio_outputs", R::async_blocking, {{}}, {{}}, commands::list_audio_outputs, "device enumeration panicked: {}"},
    {"get_audio_settings", R::sync, {{}}, {{S::audio}}, commands::get_audio_settings},
    {"get_autocue_settings", R::sync_inline, {{}}, {{S::audio}}, commands::get_autocue_settings},
    {"set_autocue_settings", R::async_ordered, {{{"settings", A::autocue_settings}}}, {{S::audio}}, commands::set_autocue_settings, "set_autocue_settings: task panicked: {}"},
    {"is_supported_audio", R::sync, {{{"path", A::text}}}, {{}}, commands::is_supported_audio},
    {"library_export", R::sync, {{}}, {{S::state}}, commands::library_export},
    {"library_import", R::async_bulk, {{{"text", A::text}, {"mode", A::import_mode}}}, {{S::state, S::board, S::audio}}, commands::library_import, "library_import: task panicked: {}"},
    {"library_import_file", R::async_bulk, {{{"name", A::text}, {"mode", A::import_mode}}}, {{S::state, S::board, S::audio}}, commands::library_import_file, "library_import_file: task panicked: {}"},
    {"list_import_files", R::async_blocking, {{}}, {{}}, commands::list_import_files, "list_import_files: task panicked: {}"},
    {"get_library_settings", R::sync_inline, {{}}, {{}}, commands::get_library_settings},
    {"set_library_settings", R::async_blocking, {{{"settings", A::library_settings}}}, {{S::board}}, commands::set_library_settings, "set_library_settings: task panicked: {}"},
    {"probe_audio_file", R::async, {{{"path", A::text}}}, {{}}, commands::probe_audio_file, "probe_audio_file: task panicked: {}"},
    {"write_audio_tags", R::async, {{{"path", A::text}, {"title", A::text}, {"artist", A::text}}}, {{}}, commands::write_audio_tags, "write_audio_tags: task panicked: {}"},
    {"read_artwork", R::async_blocking, {{{"path", A::text}}}, {{}}, commands::read_artwork, "read_artwork: task panicked: {}"},
    {"write_artwork", R::async_blocking, {{{"path", A::text}, {"imagePath", A::text}}}, {{}}, commands::write_artwork, "write_artwork: task panicked: {}"},
    {"read_colour", R::async_blocking, {{{"path", A::text}}}, {{}}, commands::read_colour, "read_colour: task panicked: {}"},
    {"write_colour", R::async_blocking, {{{"path", A::text}, {"colour", A::text_or_null}}}, {{S::control}}, commands::write_colour, "write_colour: task panicked: {}"},
    {"get_remote_settings", R::sync_inline, {{}}, {{S::control}}, commands::get_remote_settings},
    {"set_remote_settings", R::async_ordered, {{{"settings", A::remote_settings}}}, {{S::control}}, commands::set_remote_settings, "set_remote_settings: task panicked: {}"},
    {"get_udp_settings", R::sync, {{}}, {{S::control}}, commands::get_udp_settings},
    {"set_udp_settings", R::async_blocking, {{{"settings", A::udp_settings}}}, {{S::control}}, commands::set_udp_settings, "set_udp_settings: task panicked: {}"},
    {"get_ws_api_settings", R::sync, {{}}, {{S::control}}, commands::get_ws_api_settings},
    {"set_ws_api_settings", R::async_blocking, {{{"settings", A::ws_api_settings}}}, {{S::control}}, commands::set_ws_api_settings, "set_ws_api_settings: task panicked: {}"},
    {"ws_api_status", R::sync, {{}}, {{S::control}}, commands::ws_api_status},
    {"app_version", R::sync_inline, {{}}, {{}}, commands::app_version},
    {"machine_serial", R::async, {{}}, {{}}, commands::machine_serial, "machine_serial: task panicked: {}"},
    {"show_main_window", R::sync_inline, {{}}, {{S::app}}, commands::show_main_window},
    {"open_url", R::sync_inline, {{{"url", A::text}}}, {{}}, commands::open_url},
    {"probe_url", R::async, {{{"url", A::text}}}, {{}}, commands::probe_url, "probe_url: task panicked: {}"},
    {"check_update", R::async, {{}}, {{}}, commands::check_update, "check_update: task panicked: {}"},
    {"run_update", R::async, {{{"url", A::text}, {"sha256", A::text}}}, {{S::app}}, commands::run_update, "run_update: task panicked: {}"},
    {"send_feedback", R::async, {{{"payload", A::feedback_payload}}}, {{}}, commands::send_feedback, "send_feedback: task panicked: {}"},
    {"load_settings", R::sync_inline, {{}}, {{}}, commands::load_settings},
    {"save_settings", R::async_ordered, {{{"settings", A::object}}}, {{S::audio}}, commands::save_settings, "save_settings: task panicked: {}"},
    {"get_ui_settings", R::sync_inline, {{}}, {{S::ui}}, commands::get_ui_settings},
    {"pick_audio_files", R::async, {{}}, {{S::app}}, commands::pick_audio_files, "pick_audio_files: task panicked: {}"},
    {"pick_image_file", R::async, {{}}, {{S::app}}, commands::pick_image_file, "pick_image_file: task panicked: {}"},
    {"pick_library_file", R::async_blocking, {{}}, {{S::app}}, commands::pick_library_file, "pick_library_file: task panicked: {}"},
    {"pick_import_folder", R::async_blocking, {{}}, {{S::app}}, commands::pick_import_folder, "pick_import_folder: task panicked: {}"},
    {"export_library_file", R::async_blocking, {{}}, {{S::app, S::state}}, commands::export_library_file, "export_library_file: task panicked: {}"},
};

}  // namespace

// The slots are a fixed array filled from the front, and an empty key marks the first unused one.
// cart_fade fills `cellId` and `rampDbPerSec`, so the count stops at 2. An entry placed after an
// empty key would not be seen. The span points into this row and is valid only as long as the row
// is.
std::span<const ArgSpec> CommandSpec::args() const {
  std::size_t count = 0;
  while (count < arg_slots.size() && !arg_slots[count].key.empty()) ++count;
  return {arg_slots.data(), count};
}

// Works like args(), with `none` as the end mark: library_import yields `state`, `board` and
// `audio`. A `none` placed between two states would hide the later one, and the dispatcher would
// run the handler without checking it.
std::span<const SharedState> CommandSpec::states() const {
  std::size_t count = 0;
  while (count < state_slots.size() && state_slots[count] != SharedState::none) ++count;
  return {state_slots.data(), count};
}

std::string CommandSpec::failure_text(std::string_view what) const {
  // A row without its own text, such as cart_stop, gives "cart_stop: panicked: disk full" for the
  // message "disk full"; board_load gives "board_load: task panicked: disk full".
  if (failure.empty()) return fmt::format("{}: panicked: {}", name, what);
  // The format comes from the row at run time, so a malformed one throws here instead of failing
  // to compile. run_command calls this from its catch blocks, where such an exception would escape
  // and leave the call without its rejection. Braces inside the message do no harm, as it is
  // passed as an argument and not parsed.
  return fmt::format(fmt::runtime(failure), what);
}

std::span<const CommandSpec> command_table() { return kCommands; }

// The match is exact: "Board_Load" finds nothing and answers null. The returned pointer stays
// valid for the rest of the run.
const CommandSpec* find_command(std::string_view name) {
  // Initialising a function-local static is thread-safe, and the map is not changed afterwards, so
  // any thread can search it without a lock. It is never deleted, so lookups still work while
  // other statics are destroyed at exit.
  static const auto* const index = [] {
    auto* map = new std::unordered_map<std::string_view, const CommandSpec*>();
    // emplace keeps the first entry for a key, so a second row with the same name would never be
    // found. The keys view the rows' own string literals and cannot dangle.
    for (const CommandSpec& spec : kCommands) map->emplace(spec.name, &spec);
    return map;
  }();
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

// These names appear in the rejection for an unregistered state, so changing one changes what the
// caller reads.
std::string_view shared_state_name(SharedState state) {
  switch (state) {
    case SharedState::none: return "";
    case SharedState::app: return "app";
    case SharedState::ui: return "ui";
    case SharedState::state: return "state";
    case SharedState::board: return "board";
    case SharedState::control: return "control";
    case SharedState::audio: return "audio";
  }
  // Reached only by a value outside the enumerators. With no default case above, compilers that
  // check switches over enums can warn when a new state is not handled.
  return "";
}

}  // namespace keltro::app
