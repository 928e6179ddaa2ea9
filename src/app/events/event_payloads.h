#pragma once
// The page's payload of every event, as JSON text.
//   locked: bool; board: Board; selection: Selection; library-save-failed:
//   string; library-repaired: null; library-settings: {importPath};
//   ui: the nine switches in switch order;
//   cart-status {cellId, state, positionMs, durationMs, levelL, levelR}
//   (levels as 32-bit shortest, null when not finite);
//   playout-fallback {listId, requested, opened};
//   volume {listId, seq, volume} (the gain widened to 64 bits);
//   remote-play {cellId, error}.

#include <string>

#include "core/board/board_event.h"
#include "playout/playout_event.h"

namespace keltro::app {

std::string board_event_payload(const core::BoardEvent& event);
std::string playout_event_payload(const playout::PlayoutEvent& event);

}  // namespace keltro::app
