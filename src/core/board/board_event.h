#pragma once
// What the board store reports, and the shared callback that receives it.
//
// The sink is built by the command layer; the store calls it on its own
// thread, after releasing every lock of the board session (the ui event is
// the one exception: it is sent under the UI switches lock).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/board/board.h"
#include "core/board/board_snapshot.h"
#include "core/settings/library_settings.h"
#include "core/settings/ui_settings.h"

namespace keltro::core {

namespace board_event {
struct Locked {
  bool locked = false;
  bool operator==(const Locked&) const = default;
};
// The board after a change, shared with whoever made the change (it is
// never copied to be reported).
struct Board {
  BoardSnapshotPtr snapshot;

  Board(BoardSnapshotPtr shared) : snapshot(std::move(shared)) {}
  explicit Board(core::Board board) : snapshot(make_board_snapshot(std::move(board))) {}
  const core::Board& board() const { return snapshot->board(); }
  bool operator==(const Board& other) const { return board() == other.board(); }
};
struct Selection {
  core::Selection selection;
  bool operator==(const Selection&) const = default;
};
struct LibrarySaveFailed {
  std::string error;
  bool operator==(const LibrarySaveFailed&) const = default;
};
struct LibraryRepaired {
  bool operator==(const LibraryRepaired&) const = default;
};
struct LibrarySettings {
  core::LibrarySettings settings;
  bool operator==(const LibrarySettings&) const = default;
};
struct Ui {
  UiSettings settings;
  bool operator==(const Ui&) const = default;
};
}  // namespace board_event

using BoardEvent =
    std::variant<board_event::Locked, board_event::Board, board_event::Selection,
                 board_event::LibrarySaveFailed, board_event::LibraryRepaired,
                 board_event::LibrarySettings, board_event::Ui>;

// The front-end's event name: "locked", "board", "selection",
// "library-save-failed", "library-repaired", "library-settings", "ui".
std::string_view board_event_name(const BoardEvent& event);

// The shared callback that receives every BoardEvent. It accepts every
// variant, never fails and runs on the caller's thread.
//
// It never blocks: it runs inside the playout's event sink when a stopped
// cart arms the next one, so under the playout's locks. A sink takes only
// short leaf locks of its own, queues what is slow and waits on nothing.
using BoardEventSink = std::shared_ptr<const std::function<void(BoardEvent)>>;

template <class F>
BoardEventSink make_board_event_sink(F&& callback) {
  return std::make_shared<const std::function<void(BoardEvent)>>(std::forward<F>(callback));
}

// Hands the event to the sink. A missing sink drops it; anything the callback
// throws is contained here, so a report never fails its operation.
void send_board_event(const BoardEventSink& sink, BoardEvent event);

}  // namespace keltro::core
