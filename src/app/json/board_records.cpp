/*
 * Writes the board's records, the settings and the answers of board commands as JSON, the larger
 * writers calling the smaller ones on the same JsonWriter. Each writer opens and closes its own
 * object, except write_board_load_members, which adds to one that is already open. board_text
 * gives write_column and write_card to the snapshot, so its records are written by the same
 * functions as in write_board.
 */
#include "app/json/board_records.h"

#include "core/settings/ui_state.h"

namespace keltro::app {

void write_card(core::JsonWriter& out, const core::Card& card) {
  out.begin_object();
  out.key("id").string(card.id);
  out.key("label").string(card.label);
  out.key("column").string(card.column);
  out.key("artist").string(card.artist);
  out.key("filePath").string(card.filePath);
  out.key("durationMs").unsigned_integer(card.durationMs);
  // The test is for presence, not for the flag's value: a false that is set is still written.
  if (card.exists) out.key("exists").boolean(*card.exists);
  out.key("position").number(card.position);
  if (card.autoNext) out.key("autoNext").boolean(*card.autoNext);
  out.end_object();
}

void write_column(core::JsonWriter& out, const core::Column& column) {
  out.begin_object();
  out.key("id").string(column.id);
  out.key("name").string(column.name);
  if (column.color) out.key("color").string(*column.color);
  if (column.collapsed) out.key("collapsed").boolean(*column.collapsed);
  out.end_object();
}

void write_board(core::JsonWriter& out, const core::Board& board) {
  out.begin_object().key("columns").begin_array();
  for (const core::Column& column : board.columns) write_column(out, column);
  out.end_array().key("cards").begin_array();
  for (const core::Card& card : board.cards) write_card(out, card);
  out.end_array().end_object();
}

// The list ids become the member names, so an empty selection is an empty object.
void write_selection(core::JsonWriter& out, const core::Selection& selection) {
  out.begin_object();
  for (const auto& [column, card] : selection) out.key(column).string(card);
  out.end_object();
}

void write_board_load_result(core::JsonWriter& out, const core::BoardLoadResult& result) {
  out.begin_object().key("board");
  write_board(out, result.board);
  write_board_load_members(out, result);
  out.end_object();
}

// The caller must have opened the object and must close it afterwards.
void write_board_load_members(core::JsonWriter& out, const core::BoardLoadResult& result) {
  out.key("selection");
  write_selection(out, result.selection);
  out.key("locked").boolean(result.locked);
  out.key("loadFailed").boolean(result.loadFailed);
  // `error` is written in either case, as null when there is none, unlike the optional members of
  // a card.
  out.key("error");
  if (result.error) out.string(*result.error);
  else out.null();
}

// `snapshot` must be set whatever `ok` says, since it is dereferenced untested. The board goes in
// as the finished text from board_text.
void write_board_apply_result(core::JsonWriter& out, const core::BoardApplyResult& result) {
  out.begin_object().key("board").raw(board_text(*result.snapshot));
  out.key("ok").boolean(result.ok);
  out.key("moved").unsigned_integer(result.moved);
  out.key("id");
  if (result.id) out.string(*result.id);
  else out.null();
  out.key("selection");
  write_selection(out, result.selection);
  out.end_object();
}

void write_board_arm_result(core::JsonWriter& out, const core::BoardArmResult& result) {
  out.begin_object().key("ok").boolean(result.ok).key("selection");
  write_selection(out, result.selection);
  out.end_object();
}

void write_ui_settings(core::JsonWriter& out, const core::UiSettings& settings) {
  out.begin_object();
  const auto& names = core::ui_switch_names();
  // The index ties a name to its switch, so ui_switch_names and ui_switch have to keep the same
  // order.
  for (std::size_t i = 0; i < names.size(); ++i) out.key(names[i]).boolean(core::ui_switch(settings, i));
  out.end_object();
}

void write_library_settings(core::JsonWriter& out, const core::LibrarySettings& settings) {
  out.begin_object().key("importPath");
  if (settings.import_path) out.string(*settings.import_path);
  else out.null();
  out.end_object();
}

// An estimate only: texts count at their unescaped length, and a column counts 96 bytes however
// long its name is. Two columns and one card with 50 bytes of text give 256 + 192 + 210 = 658.
std::size_t board_json_size(const core::Board& board) {
  // The member names and numbers of a card take about 160 bytes.
  std::size_t size = 256 + board.columns.size() * 96;
  for (const core::Card& card : board.cards) {
    size += 160 + card.id.size() + card.label.size() + card.column.size() + card.artist.size() +
            card.filePath.size();
  }
  return size;
}

// Each call writes the whole board anew; board_text is the one that shares its result.
std::string board_json(const core::Board& board) {
  core::JsonWriter out(board_json_size(board));
  write_board(out, board);
  return out.take();
}

namespace {

// The board as the page receives it: {columns, cards}, record by record.
const core::RecordTextForm kPageForm{&write_column, &write_card, false};

}  // namespace

// Every call passes the same constant form object, which lives as long as the program.
core::SharedText board_text(const core::BoardSnapshot& snapshot) {
  return snapshot.text(kPageForm);
}

}  // namespace keltro::app
