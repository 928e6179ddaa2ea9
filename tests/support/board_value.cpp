/*
 * Turns board records into nlohmann JSON values. board_to_value converts the columns, then passes
 * each card through card_to_value, whose position check is the only source of failure. The first
 * failing card ends the conversion and its error is returned in place of a partial board.
 */
#include "support/board_value.h"

#include <cmath>

#include "core/platform/unicode.h"

namespace keltro::core {

namespace {

Status check_position(const Card& card) {
  if (!std::isfinite(card.position)) {
    return fail("card {}: position {} is not a finite number", to_valid_utf8(card.id), card.position);
  }
  return ok();
}

nlohmann::json column_object(const Column& column) {
  nlohmann::json value = nlohmann::json::object();
  value["id"] = column.id;
  value["name"] = column.name;
  // An unset optional leaves its key out instead of writing null; a collapsed value of false is
  // still written.
  if (column.color) value["color"] = *column.color;
  if (column.collapsed) value["collapsed"] = *column.collapsed;
  return value;
}

}  // namespace

Result<nlohmann::json> card_to_value(const Card& card) {
  if (auto checked = check_position(card); !checked) return std::unexpected(checked.error());
  // nlohmann::json keeps object keys sorted, so the order of these assignments does not show: a
  // dump starts with artist, autoNext, column.
  nlohmann::json value = nlohmann::json::object();
  value["id"] = card.id;
  value["label"] = card.label;
  value["column"] = card.column;
  value["artist"] = card.artist;
  value["filePath"] = card.filePath;
  value["durationMs"] = card.durationMs;
  if (card.exists) value["exists"] = *card.exists;
  value["position"] = card.position;
  if (card.autoNext) value["autoNext"] = *card.autoNext;
  return value;
}

nlohmann::json column_to_value(const Column& column) { return column_object(column); }

Result<nlohmann::json> board_to_value(const Board& board) {
  // Starting from array() makes an empty board give [] and not null.
  nlohmann::json columns = nlohmann::json::array();
  columns.get_ref<nlohmann::json::array_t&>().reserve(board.columns.size());
  for (const Column& column : board.columns) columns.push_back(column_object(column));
  nlohmann::json cards = nlohmann::json::array();
  cards.get_ref<nlohmann::json::array_t&>().reserve(board.cards.size());
  for (const Card& card : board.cards) {
    auto value = card_to_value(card);
    if (!value) return value;
    cards.push_back(std::move(*value));
  }
  nlohmann::json value = nlohmann::json::object();
  value["cards"] = std::move(cards);
  value["columns"] = std::move(columns);
  return value;
}

}  // namespace keltro::core
