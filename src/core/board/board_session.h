#pragma once
// The one live state of the board in the process: the board, the armed card
// of every list, the cards on air, the lock flag and the flag that remembers
// that library.json could not be read. Shared by reference count with the
// command layer, the playout, the remote-control hub and the library saver.
//
// Lock order: library write lock, board lock, selection lock, playing-set
// lock; a snapshot's own locks (board_snapshot.h) are leaves after them. No
// lock is held while a save request is posted or a BoardEventSink is called.
//
// The board is kept as a BoardSnapshot. An edit's answer and its "board"
// event share the snapshot it left; the next edit changes it in place once
// they have let it go, or a copy while somebody (the saver, the Control
// API's library) still reads it. A result's or event's board never changes.
//
// Only the library write lock is ever held across file I/O (the saver's and
// the whole-board commits' writes of library.json); the board, selection and
// playing-set locks guard memory alone, so whatever a stop, a play or the
// status pump reaches through the playout's sink never waits for a disk.
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/board/board.h"
#include "core/board/board_event.h"
#include "core/board/board_op.h"
#include "core/board/board_snapshot.h"
#include "core/platform/poisonable_mutex.h"
#include "core/platform/result.h"
#include "core/board/save_requests.h"

namespace keltro::core {

struct BoardLoadResult {
  Board board;
  Selection selection;
  bool locked = false;
  bool loadFailed = false;
  std::optional<std::string> error;  // the reader's text when loadFailed
};

struct BoardApplyResult {
  BoardSnapshotPtr snapshot;  // the board after the edit
  Selection selection;
  bool ok = false;                  // the edit took effect
  std::optional<std::string> id;    // the card an insertCard inserted
  std::uint64_t moved = 0;          // cards a setColumnCount moved

  const Board& board() const { return snapshot->board(); }
};

struct BoardArmResult {
  bool ok = false;
  Selection selection;
};

// How long board edits held the board lock (the edit and the copy of the
// board that goes out with it): the edits counted and the longest and the
// last hold. Kept in relaxed atomics, for diagnostics and benchmarks.
struct BoardLockFigures {
  std::uint64_t edits = 0;
  std::uint64_t longest_ns = 0;
  std::uint64_t last_ns = 0;
};

// Card ids on air.
using PlayingSet = std::set<std::string, std::less<>>;

class BoardSession {
 public:
  explicit BoardSession(SaveRequestSender save_requests);
  BoardSession(const BoardSession&) = delete;
  BoardSession& operator=(const BoardSession&) = delete;

  // Reads library.json (board.json when it is missing) and replaces the board
  // with it, repaired. A file that cannot be read or does not have the
  // board's form gives the eight default lists with loadFailed and the
  // reader's text; the file is then never written over by the saver.
  Result<BoardLoadResult> load_session_board();

  // Applies one edit under the board lock; when it took effect, posts one
  // save request and reports Board, then Selection.
  Result<BoardApplyResult> apply_board_op(BoardOp op, const BoardEventSink& sink);

  // Arms a card; without force, refused while another card of its list is
  // on air. Reports Selection when armed.
  Result<BoardArmResult> arm_selection(std::string_view column_id, std::string_view card_id,
                                       bool force, const BoardEventSink& sink);

  // After the card ended: when it has auto-next, arms the following card of
  // its list (reporting Selection). Answers the current selection.
  Result<Selection> advance_selection(std::string_view card_id, const BoardEventSink& sink);

  bool set_board_locked(bool locked, const BoardEventSink& sink);

  // The armed card of every list with cards; empty when a lock is poisoned.
  Selection current_selection();

  bool is_card_playing(std::string_view card_id);
  void mark_card_playing(std::string_view card_id);
  // Removes the card from the set on air; when it was there and has
  // auto-next, arms the next card of its list and reports Selection.
  void mark_card_stopped(std::string_view card_id, const BoardEventSink& sink);

  bool library_unreadable() const { return library_unreadable_.load(); }

  // A number that changes with every change of the board or of the stored
  // choices (always made with the board lock held), so a reader can keep
  // what it derived from read_board until the number moves. None once the
  // board or selection lock is poisoned: read_board then fails.
  std::optional<std::uint64_t> board_revision() const {
    if (board_.is_poisoned() || selection_.is_poisoned()) return std::nullopt;
    return revision_.load(std::memory_order_acquire);
  }
  BoardLockFigures board_lock_figures() const;
  bool locked() const { return locked_.load(); }

  // Waits (at most `timeout`) until every board change posted so far has
  // been written by the library saver, cutting its quiet period short. For
  // the end of the run, when the window closes. True when nothing is left.
  bool flush_library_save(std::chrono::milliseconds timeout = std::chrono::seconds(2));

  // The board as it is now, shared; the lock's text when it is poisoned.
  Result<BoardSnapshotPtr> board_snapshot();

  // Runs `body(board, selection)` with the board lock held and answers what
  // it returns. The selection lock is held only while the Selection is
  // taken. The body must not call back into the session nor wait on anything.
  template <class Body>
  auto read_board(Body&& body) -> Result<std::invoke_result_t<Body&, const Board&, const Selection&>> {
    return read_snapshot([&](const BoardSnapshot& snapshot, const Selection& selection) {
      return body(snapshot.board(), selection);
    });
  }

  // The same with the snapshot, for readers of what is derived from it (its
  // lists in position order).
  template <class Body>
  auto read_snapshot(Body&& body) -> Result<std::invoke_result_t<Body&, const BoardSnapshot&, const Selection&>> {
    auto board = board_.lock();
    if (!board) return fail(std::move(board.error()));
    Selection selection;
    {
      auto choices = selection_.lock();
      if (!choices) return fail(std::move(choices.error()));
      selection = selection_locked(**choices, ***board);
    }
    return body(std::as_const(***board), std::as_const(selection));
  }

 private:
  // The whole-board commits and the library saver take the locks themselves
  // (session_locks.h); nobody else does.
  friend class SessionLocks;

  // With the board lock held, after a change of the board or the choices.
  void note_change() { revision_.fetch_add(1, std::memory_order_acq_rel); }

  // With the board lock held: the board of `current` to change, in place
  // while the session alone holds the snapshot, else in a copy that takes
  // its place. Snapshots are never held weakly, so nobody can take the
  // snapshot up again while the lock is held. The snapshot is told what the
  // change reached once it is done.
  static Board& editable(std::shared_ptr<BoardSnapshot>& current);

  // With the board and selection locks held: the Selection of the board
  // and the stored choices, kept until the revision moves.
  Selection selection_locked(const StoredChoices& choices, const BoardSnapshot& board);

  // Edits that took effect while a whole-board commit wrote library.json
  // or planned its swap with the board lock free, in their order; the commit
  // applies them to the new board before it swaps it in (board_store.cpp).
  // A load drops the edits before it and says so (`reloaded`). None while no
  // commit is writing. Guarded by the board lock.
  struct KeptEdits {
    std::vector<BoardOp> edits;
    bool reloaded = false;
  };
  std::optional<KeptEdits> edits_during_write_;

  PoisonableMutex<std::shared_ptr<BoardSnapshot>> board_{"board", std::make_shared<BoardSnapshot>()};
  PoisonableMutex<StoredChoices> selection_{"selection"};
  // The last Selection built and the revision it was built at; guarded by
  // the selection lock (taken with the board lock held).
  std::optional<std::pair<std::uint64_t, Selection>> selection_memo_;
  PoisonableMutex<PlayingSet> playing_{"playing set"};
  std::atomic<bool> locked_{false};
  std::atomic<bool> library_unreadable_{false};
  std::atomic<std::uint64_t> revision_{0};  // see board_revision()
  std::atomic<std::uint64_t> edits_{0};
  std::atomic<std::uint64_t> longest_edit_hold_ns_{0};
  std::atomic<std::uint64_t> last_edit_hold_ns_{0};
  SaveRequestSender save_requests_;
  PoisonableMutex<> library_write_{"library write"};
};

// A new, empty session holding the sending end of the save-request channel.
std::shared_ptr<BoardSession> session_new(SaveRequestSender save_requests);

}  // namespace keltro::core
