#pragma once
// The table of the 54 commands the page can call: name, where each runs,
// its arguments and shared states (as data, so tests can check them), and
// its handler.
//
// How a family adds its handlers
// ------------------------------
// Every row is already here and must stay as it is (name, run kind,
// arguments, states, failure text). Each family has a header
// `commands/<family>_commands.h` that declares one handler per command,
// named as the command, in namespace keltro::app::commands:
//
//     core::Result<JsonText> cart_stop(CommandContext& ctx);
//
// and a source `commands/<family>_commands.cpp` that defines them:
//
//     core::Result<JsonText> cart_stop(CommandContext& ctx) {
//       auto cell = ctx.args().text("cellId");      // full argument error on failure
//       if (!cell) return std::unexpected(cell.error());
//       const PlayoutHandle& audio = ctx.audio();
//       if (auto done = audio.playout->cart_stop(*cell, audio.sink); !done)
//         return std::unexpected(done.error());
//       return json_null();
//     }
//
// Read the arguments in the row's order first, then use the states. The
// handler runs where the row says (sync rows on the event-loop thread inside
// dispatch_command, async rows on a task worker, async_blocking rows on the
// blocking pool, async_bulk rows on the bulk pool) and answers by returning: a value (JsonText, written with
// core::JsonWriter or the helpers of json/json_text.h) resolves the call, an error
// text rejects it. An exception leaving the handler rejects with the row's
// failure_text(). Events go out through the sinks (ctx.board_sink(),
// ctx.audio().sink) on the handler's thread, before the answer.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "app/bridge/command_context.h"
#include "app/json/json_text.h"
#include "core/platform/result.h"

namespace keltro::app {

enum class RunKind {
  sync_inline,     // event-loop thread, inside the dispatcher
  sync,            // event-loop thread, through its wrapper
  async,           // a task on the task pool
  async_blocking,  // work on the blocking pool
  async_bulk,      // long CPU work (an import) on the bulk pool, below the live path
  async_ordered,   // writes of settings.json: one at a time, in the order called
};

enum class SharedState { none, app, ui, state, board, control, audio };

enum class ArgType {
  text,
  boolean,
  float32,
  unsigned64,
  text_or_null,
  texts,
  object,
  board_op,
  import_mode,
  autocue_settings,
  library_settings,
  remote_settings,
  udp_settings,
  ws_api_settings,
  feedback_payload,
};

struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::text;
};

using CommandHandler = core::Result<JsonText> (*)(CommandContext& ctx);

struct CommandSpec {
  std::string_view name;
  RunKind run = RunKind::sync;
  std::array<ArgSpec, 4> arg_slots{};                // unused slots have an empty key
  std::array<SharedState, 3> state_slots{};          // unused slots are none
  CommandHandler handler = nullptr;
  // Async rows: the rejection when the work fails abnormally; "{}" is the
  // failure's text. Sync rows have none of their own.
  std::string_view failure = {};

  std::span<const ArgSpec> args() const;
  std::span<const SharedState> states() const;
  // The rejection of a call whose work failed abnormally with `what`: the
  // row's failure text, or "{name}: panicked: {what}" for a row without one.
  std::string failure_text(std::string_view what) const;
};

// All 54 rows, in table order.
std::span<const CommandSpec> command_table();
// The row of exactly this name (case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);

std::string_view shared_state_name(SharedState state);

}  // namespace keltro::app
