/*
 * Answers the board commands: each handler reads its arguments, if it has any, calls the session
 * and writes the result as JSON. Arguments are read before the session is touched, so a bad one
 * changes nothing on the board. An error from the arguments or the session becomes the command's
 * error unchanged.
 */
#include "app/commands/board_commands.h"

#include "app/commands/command_table.h"
#include "app/json/board_op_reader.h"
#include "app/json/board_records.h"

namespace keltro::app::commands {

core::Result<JsonText> board_load(CommandContext& ctx) {
  auto loaded = ctx.session()->load_session_board();
  if (!loaded) return std::unexpected(loaded.error());
  ctx.hub()->board_loaded(*loaded);
  // While the session's board is still the one loaded, the answer shares
  // the text its board events carry, so the page is later sent only the
  // runs of cards an edit changed.
  auto snapshot = ctx.session()->board_snapshot();
  // The command table runs this on a worker, so an edit can change the board after the load has
  // returned. The snapshot's text would then belong to a different board, and the answer is
  // written from the loaded result below, as it also is when there is no snapshot.
  if (snapshot && (*snapshot)->board() == loaded->board) {
    // Three selection entries give 256 + 96 * 3 = 544; the shared board text is not counted in.
    core::JsonWriter out(256 + 96 * loaded->selection.size());
    out.begin_object().key("board").raw(board_text(**snapshot));
    write_board_load_members(out, *loaded);
    out.end_object();
    return json_of(out);
  }
  core::JsonWriter out;
  write_board_load_result(out, *loaded);
  return json_of(out);
}

core::Result<JsonText> board_apply(CommandContext& ctx) {
  auto op = ctx.args().record("op", read_board_op);
  if (!op) return std::unexpected(op.error());
  auto applied = ctx.session()->apply_board_op(std::move(*op), ctx.board_sink());
  if (!applied) return std::unexpected(applied.error());
  // The board's text is the one its "board" event carried, shared, not
  // copied here.
  core::JsonWriter out(128 + 96 * applied->selection.size());
  write_board_apply_result(out, *applied);
  return json_of(out);
}

core::Result<JsonText> board_arm(CommandContext& ctx) {
  const ArgReader args = ctx.args();
  // The first argument that fails decides the error: with both `columnId` and `force` bad, the
  // caller hears about `columnId`.
  auto column = args.text("columnId");
  if (!column) return std::unexpected(column.error());
  auto card = args.text("cardId");
  if (!card) return std::unexpected(card.error());
  auto force = args.boolean("force");
  if (!force) return std::unexpected(force.error());
  auto armed = ctx.session()->arm_selection(*column, *card, *force, ctx.board_sink());
  if (!armed) return std::unexpected(armed.error());
  core::JsonWriter out;
  write_board_arm_result(out, *armed);
  return json_of(out);
}

core::Result<JsonText> board_advance(CommandContext& ctx) {
  auto cell = ctx.args().text("cellId");
  if (!cell) return std::unexpected(cell.error());
  auto selection = ctx.session()->advance_selection(*cell, ctx.board_sink());
  if (!selection) return std::unexpected(selection.error());
  core::JsonWriter out;
  write_selection(out, *selection);
  return json_of(out);
}

core::Result<JsonText> board_set_locked(CommandContext& ctx) {
  auto locked = ctx.args().boolean("locked");
  if (!locked) return std::unexpected(locked.error());
  return json_bool(ctx.session()->set_board_locked(*locked, ctx.board_sink()));
}

}  // namespace keltro::app::commands
