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

}  // namespace keltro::test
