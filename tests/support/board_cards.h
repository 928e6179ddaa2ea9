#pragma once
// Cards for board fixtures.

#include <string>
#include <utility>

#include "core/board/board.h"

namespace keltro::test {

// A present one-second card labelled with its id, on "/audio/<id>.mp3".
inline core::Card present_card(std::string id, std::string column, double position) {
  core::Card card;
  card.id = std::move(id);
  card.label = card.id;
  card.column = std::move(column);
  card.filePath = "/audio/" + card.id + ".mp3";
  card.durationMs = 1000;
  card.exists = true;
  card.position = position;
  return card;
}

// One list of 9,999 cards with 800-character labels: a library text of
// about 8 MiB. `variant` goes into the first label, so two variants give two
// different texts.
inline core::Board eight_mebibyte_board(int variant = 0) {
  core::Board board;
  board.columns.push_back({"l1", "Big", std::nullopt, std::nullopt});
  for (int i = 0; i < 9999; ++i) {
    auto card = present_card("card-" + std::to_string(i), "l1", i);
    card.label = std::string(800, 'x');
    board.cards.push_back(card);
  }
  board.cards.front().label = "variant " + std::to_string(variant);
  return board;
}

}  // namespace keltro::test
