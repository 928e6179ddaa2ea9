/*
 * Turns a board into library JSON along two routes that share one pair of record writers. The
 * pretty route checks positions, writes the cards, then the lists, and looks for the broken text
 * only when the writer reports one; its failures name the card or list. The compact route passes
 * the same record writers to the snapshot, which supplies the text, and answers an empty result
 * instead of an error. Keys are sorted by hand, so a new member must be written at its byte-order
 * place.
 */
#include "core/board/board_text.h"

#include <cmath>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/board/board_snapshot.h"
#include "core/platform/json_writer.h"
#include "core/platform/unicode.h"

namespace keltro::core {

namespace {

// The library's records, members in byte order of their keys, as the value
// tree keeps them.
void write_library_card(JsonWriter& out, const Card& card) {
  out.begin_object().key("artist").string(card.artist);
  // An unset optional leaves its key out altogether, so a reader can tell "not set" from a stored
  // false.
  if (card.autoNext) out.key("autoNext").boolean(*card.autoNext);
  out.key("column").string(card.column).key("durationMs").unsigned_integer(card.durationMs);
  if (card.exists) out.key("exists").boolean(*card.exists);
  out.key("filePath").string(card.filePath).key("id").string(card.id).key("label").string(card.label);
  out.key("position").number(card.position).end_object();
}

void write_library_column(JsonWriter& out, const Column& column) {
  out.begin_object();
  if (column.collapsed) out.key("collapsed").boolean(*column.collapsed);
  if (column.color) out.key("color").string(*column.color);
  out.key("id").string(column.id).key("name").string(column.name).end_object();
}

// Sharing the record writers keeps the compact and pretty texts on the same members: a member
// added to one of them appears in both.
const RecordTextForm kLibraryForm{&write_library_column, &write_library_card, true};

bool positions_finite(const Board& board) {
  for (const Card& card : board.cards) {
    if (!std::isfinite(card.position)) return false;
  }
  return true;
}

// The first text of the board that is not UTF-8, in the order the file
// holds them.
Status texts_valid(const Board& board) {
  // Cards come before lists and members follow key order, so with several broken texts the error
  // names the one that stands first in the file. The id is checked between filePath and label for
  // that reason.
  for (const Card& card : board.cards) {
    const auto field = [&](std::string_view text, std::string_view name) -> Status {
      if (is_valid_utf8(text)) return ok();
      // The id is made valid for the message because it may be broken itself: artist, column and
      // filePath are checked before it.
      return fail("card {}: {} is not valid UTF-8 text", to_valid_utf8(card.id), name);
    };
    for (const auto& [text, name] : {std::pair<std::string_view, std::string_view>{card.artist, "artist"},
                                     {card.column, "column"},
                                     {card.filePath, "filePath"}}) {
      if (auto s = field(text, name); !s) return s;
    }
    if (!is_valid_utf8(card.id)) return fail("card id is not valid UTF-8 text");
    if (auto s = field(card.label, "label"); !s) return s;
  }
  for (const Column& column : board.columns) {
    const auto field = [&](std::string_view text, std::string_view name) -> Status {
      if (is_valid_utf8(text)) return ok();
      return fail("list {}: {} is not valid UTF-8 text", to_valid_utf8(column.id), name);
    };
    if (column.color) {
      if (auto s = field(*column.color, "color"); !s) return s;
    }
    if (!is_valid_utf8(column.id)) return fail("list id is not valid UTF-8 text");
    if (auto s = field(column.name, "name"); !s) return s;
  }
  return ok();
}

}  // namespace

Result<std::string> board_to_pretty_json(const Board& board) {
  // Positions of the whole board are checked first, so a bad position on the last card is reported
  // ahead of bad text on the first.
  for (const Card& card : board.cards) {
    if (!std::isfinite(card.position)) {
      return fail("card {}: position {} is not a finite number", to_valid_utf8(card.id), card.position);
    }
  }
  // The second argument grows with the board: 100 cards and 10 lists give 256 + 32000 + 960 =
  // 33216.
  JsonWriter out(JsonWriter::Layout::pretty, 256 + board.cards.size() * 320 + board.columns.size() * 96);
  out.begin_object().key("cards").begin_array();
  for (const Card& card : board.cards) write_library_card(out, card);
  out.end_array().key("columns").begin_array();
  for (const Column& column : board.columns) write_library_column(out, column);
  out.end_array().end_object();
  // A board with valid text skips the search through its fields; the search runs only to find
  // which text to name.
  if (!out.text_valid()) {
    if (auto valid = texts_valid(board); !valid) return std::unexpected(valid.error());
  }
  return out.take();
}

SharedText library_compact_text(const BoardSnapshot& board) {
  // Checked on each call before the snapshot is asked, as this route has no error text to hand
  // back.
  if (!positions_finite(board.board())) return {};
  return board.text(kLibraryForm);
}

}  // namespace keltro::core
