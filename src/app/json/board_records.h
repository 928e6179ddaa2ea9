#pragma once
// The board's records as the page receives them: compact, members in record
// order, optional members left out exactly when absent.
//   Card   {id, label, column, artist, filePath, durationMs, exists?, position, autoNext?}
//   Column {id, name, color?, collapsed?}
//   Board  {columns, cards}   (cards in storage order)
//   Selection {listId: cardId, ...}

#include <memory>
#include <string>

#include "core/platform/json_writer.h"
#include "core/board/board.h"
#include "core/board/board_session.h"
#include "core/board/board_snapshot.h"
#include "core/settings/library_settings.h"
#include "core/settings/ui_settings.h"

namespace keltro::app {

void write_card(core::JsonWriter& out, const core::Card& card);
void write_column(core::JsonWriter& out, const core::Column& column);
void write_board(core::JsonWriter& out, const core::Board& board);
void write_selection(core::JsonWriter& out, const core::Selection& selection);
// {board, selection, locked, loadFailed, error}
void write_board_load_result(core::JsonWriter& out, const core::BoardLoadResult& result);
// Its members after "board", for an answer whose board is a shared text.
void write_board_load_members(core::JsonWriter& out, const core::BoardLoadResult& result);
// {board, ok, moved, id, selection}, the board's text written shared.
void write_board_apply_result(core::JsonWriter& out, const core::BoardApplyResult& result);
// {ok, selection}
void write_board_arm_result(core::JsonWriter& out, const core::BoardArmResult& result);
// The nine switches in switch order.
void write_ui_settings(core::JsonWriter& out, const core::UiSettings& settings);
// {importPath}: text or null
void write_library_settings(core::JsonWriter& out, const core::LibrarySettings& settings);

// A whole board's text, sized ahead.
std::string board_json(const core::Board& board);
// The same text of a snapshot, written once and shared by everything that
// sends it (an edit's answer and its "board" event), in pieces; after an
// edit only the runs of cards it reached are written again.
core::SharedText board_text(const core::BoardSnapshot& snapshot);
// About the size of a board's text, to reserve ahead.
std::size_t board_json_size(const core::Board& board);

}  // namespace keltro::app
