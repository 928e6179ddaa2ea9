/*
 * Keeps the live board, the stored choices and the set of playing cards, each behind its own lock.
 * Locks are taken in the order board, choices, playing set, and saves and events are sent only
 * after they are released. The board lives in a shared snapshot: an edit changes it in place when
 * the session is its sole owner and otherwise works on a copy, so a reader keeps a stable board
 * without a lock. The selection is derived from choices and board and remembered per revision.
 */
#include "core/board/board_session.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/board/board_json.h"
#include "core/settings/data_dir.h"
#include "core/settings/json_file.h"
#include "core/settings/stale_temporaries.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"

namespace keltro::core {

namespace {


// A save is due after a load when the file had no usable "columns" array.
bool columns_missing(const nlohmann::json& value) {
  // An empty array counts as missing as well. The caller then posts a save, so that the lists it
  // ended up with reach the file.
  if (!value.is_object()) return true;
  auto it = value.find("columns");
  return it == value.end() || !it->is_array() || it->empty();
}

// Sets `exists` on every card from a fresh look at its file: only a regular
// file (after links) counts. Answers the number of missing files.
std::size_t check_files(Board& board) {
  std::size_t missing = 0;
  for (Card& card : board.cards) {
    std::error_code error;
    // The error_code overload does not throw, so a path that cannot be examined counts as a
    // missing file and does not end the load.
    const bool found = std::filesystem::is_regular_file(card.filePath, error) && !error;
    card.exists = found;
    if (!found) ++missing;
  }
  return missing;
}

constexpr std::chrono::seconds kLoadFlushTimeout{2};

// Times a lock hold from its construction to its end, into the session's
// figures.
class HoldTimer {
 public:
  HoldTimer(std::atomic<std::uint64_t>& count, std::atomic<std::uint64_t>& longest_ns,
            std::atomic<std::uint64_t>& last_ns)
      : count_(count), longest_ns_(longest_ns), last_ns_(last_ns) {}
  HoldTimer(const HoldTimer&) = delete;
  HoldTimer& operator=(const HoldTimer&) = delete;
  ~HoldTimer() {
    const auto held = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_)
            .count());
    count_.fetch_add(1, std::memory_order_relaxed);
    last_ns_.store(held, std::memory_order_relaxed);
    // A failed exchange reloads longest, so the loop compares again with the newest value. With a
    // hold of 500 against 300, if another thread stores 700 first, the exchange fails, longest
    // becomes 700 and the loop ends.
    std::uint64_t longest = longest_ns_.load(std::memory_order_relaxed);
    while (held > longest && !longest_ns_.compare_exchange_weak(longest, held, std::memory_order_relaxed)) {
    }
  }

 private:
  std::atomic<std::uint64_t>& count_;
  std::atomic<std::uint64_t>& longest_ns_;
  std::atomic<std::uint64_t>& last_ns_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Carries the error of a failed lock into a function whose Result has a different value type.
template <class T>
std::unexpected<std::string> failed(const Result<T>& result) {
  return std::unexpected(result.error());
}

}  // namespace

BoardSession::BoardSession(SaveRequestSender save_requests)
    : save_requests_(std::move(save_requests)) {}

std::shared_ptr<BoardSession> session_new(SaveRequestSender save_requests) {
  return std::make_shared<BoardSession>(std::move(save_requests));
}

// Reading, repairing and checking files happen without the board lock, which is held only to swap
// in the finished snapshot. An unreadable library is still a successful result: it carries eight
// default lists, with loadFailed and the error text set. Only a failed lock or an exception makes
// the call itself fail.
Result<BoardLoadResult> BoardSession::load_session_board() try {
  auto& log = logger(log_target::session);
  std::optional<std::string> error;
  Board board;
  bool save_needed = false;

  // Edits still waiting for the saver's quiet period are written first:
  // reading the file before them would put an older board back in memory.
  save_requests_.flush(kLoadFlushTimeout);

  // A program killed while saving or backing up left its temporary files
  // behind.
  remove_stale_temporaries(data_dir());
  remove_stale_temporaries(backup_folder_path());

  auto read = read_library_file();
  if (!read) {
    error = read.error();
  } else {
    // When the read yields no value, an empty object stands in; it has no "columns", so a save
    // becomes due.
    const nlohmann::json value = read->value_or(nlohmann::json::object());
    save_needed = columns_missing(value);
    auto built = board_from_value(value);
    if (!built) {
      error = built.error();
    } else {
      if (built->dropped > 0) {
        log.warn("dropped {} cart(s) naming a list that does not exist", built->dropped);
      }
      board = std::move(built->board);
      if (const std::size_t missing = check_files(board); missing > 0) {
        log.warn("{} cart(s) reference a file that no longer exists", missing);
      }
    }
  }

  if (error) {
    log.error("library unreadable: {}", *error);
    library_unreadable_.store(true);
    board = Board{};
    board.columns = default_columns(1, 8);
    save_needed = false;  // the user's file stays as it is on disk
  }

  std::shared_ptr<BoardSnapshot> replaced;  // released with no lock held
  {
    auto guard = board_.lock();
    if (!guard) return failed(guard);
    // The snapshot gets a copy, because the same board is moved into the result further down.
    replaced = std::exchange(**guard, std::make_shared<BoardSnapshot>(board));
    note_change();
    // A commit writing meanwhile publishes its own board over this one: only
    // the edits made after the load are kept for it.
    if (edits_during_write_) *edits_during_write_ = KeptEdits{{}, true};
  }
  replaced.reset();
  if (save_needed) save_requests_.post();

  BoardLoadResult result;
  result.board = std::move(board);
  // Takes the board and choices locks itself, so it has to come after the block above has released
  // the board.
  result.selection = current_selection();
  result.locked = locked_.load();
  result.loadFailed = error.has_value();
  result.error = std::move(error);
  return result;
} catch (const std::exception& e) {
  return fail("board_load: {}", e.what());
}

// Each figure is loaded on its own with relaxed order, so an edit running meanwhile can make the
// three come from different holds. They are statistics and guard no other data.
BoardLockFigures BoardSession::board_lock_figures() const {
  return BoardLockFigures{edits_.load(std::memory_order_relaxed),
                          longest_edit_hold_ns_.load(std::memory_order_relaxed),
                          last_edit_hold_ns_.load(std::memory_order_relaxed)};
}

// Under the lock the edit is measured, applied and recorded in the snapshot, which is then shared
// with the result. The save request, selection and events follow after the lock, so a sink may
// call back into the session.
Result<BoardApplyResult> BoardSession::apply_board_op(BoardOp op, const BoardEventSink& sink) try {
  BoardApplyResult result;
  BoardOpOutcome outcome;
  {
    auto guard = board_.lock();
    if (!guard) return failed(guard);
    // Declared after the guard, so it ends just before the lock is released.
    const HoldTimer hold(edits_, longest_edit_hold_ns_, last_edit_hold_ns_);
    // While a whole-board commit writes, the edit is also kept for its new
    // board (with the id an insert was given, so the card keeps it there).
    std::optional<BoardOp> kept;
    if (edits_during_write_) kept = op;
    // Has to come before the edit, which may shift or remove the card that the index names.
    const EditReach reach = edit_reach((**guard)->board(), op);
    Board& board = editable(**guard);
    outcome = apply_board_op_to(board, std::move(op));
    // An edit that did not take effect left the board as it was.
    if (outcome.took_effect) (**guard)->changed(reach);
    note_change();
    if (outcome.refused) return fail(std::move(*outcome.refused));
    if (kept && outcome.took_effect) {
      // Without this, an insert sent with an empty id would be given a second, different UUID when
      // applied again.
      if (auto* insert = std::get_if<board_op::InsertCard>(&*kept)) insert->card.id = *outcome.inserted_id;
      edits_during_write_->edits.push_back(std::move(*kept));
    }
    // Sharing the snapshot raises its use count, so the next edit copies the board unless this
    // result and its events have been released by then.
    result.snapshot = **guard;
  }
  if (outcome.took_effect) save_requests_.post();
  result.selection = current_selection();
  result.ok = outcome.took_effect;
  result.id = std::move(outcome.inserted_id);
  result.moved = outcome.moved;
  if (outcome.took_effect) {
    // The board goes out before the selection, so a receiver knows a new card before a selection
    // names it.
    send_board_event(sink, board_event::Board{result.snapshot});
    send_board_event(sink, board_event::Selection{result.selection});
  }
  return result;
} catch (const std::exception& e) {
  return fail("board_apply: {}", e.what());
}

Result<BoardArmResult> BoardSession::arm_selection(std::string_view column_id,
                                                   std::string_view card_id, bool force,
                                                   const BoardEventSink& sink) try {
  bool armed = false;
  {
    auto board = board_.lock();
    if (!board) return failed(board);
    auto choices = selection_.lock();
    if (!choices) return failed(choices);
    // Forcing skips only the on-air check. The card must still be in the named list, or nothing is
    // stored and ok is false.
    if (force) {
      const auto& cards = (**board)->board().cards;
      armed = std::any_of(cards.begin(), cards.end(), [&](const Card& card) {
        return card.id == card_id && card.column == column_id;
      });
      if (armed) set_selection(**choices, column_id, card_id);
    } else {
      // The callback takes the playing lock while board and choices are held. Code that holds the
      // playing lock must therefore not wait for either of them, or the two could deadlock.
      armed = arm_card(**choices, (**board)->board(), column_id, card_id,
                       [this](std::string_view id) { return is_card_playing(id); });
    }
    if (armed) note_change();
    choices->release();
  }
  BoardArmResult result;
  result.ok = armed;
  result.selection = current_selection();
  if (armed) send_board_event(sink, board_event::Selection{result.selection});
  return result;
} catch (const std::exception& e) {
  return fail("board_arm: {}", e.what());
}

// When no card follows automatically, this is no error: the selection is returned as it stands and
// no event is sent.
Result<Selection> BoardSession::advance_selection(std::string_view card_id,
                                                  const BoardEventSink& sink) try {
  std::optional<std::string> next;
  {
    auto board = board_.lock();
    if (!board) return failed(board);
    auto choices = selection_.lock();
    if (!choices) return failed(choices);
    next = next_auto_card(**choices, (**board)->board(), card_id);
    if (next) note_change();
    choices->release();
  }
  Selection selection = current_selection();
  if (next) send_board_event(sink, board_event::Selection{selection});
  return selection;
} catch (const std::exception& e) {
  return fail("board_advance: {}", e.what());
}

bool BoardSession::set_board_locked(bool locked, const BoardEventSink& sink) {
  locked_.store(locked);
  send_board_event(sink, board_event::Locked{locked});
  return locked;
}

// A failed lock or an exception gives an empty selection, which looks the same as that of a board
// without cards.
Selection BoardSession::current_selection() try {
  auto board = board_.lock();
  if (!board) return {};
  auto choices = selection_.lock();
  if (!choices) return {};
  Selection selection = selection_locked(**choices, ***board);
  choices->release();
  return selection;
} catch (const std::exception&) {
  return {};
}

// Hands out shared ownership, not a copy of the cards. While the caller keeps it, editable sees a
// second owner and leaves this snapshot alone.
Result<BoardSnapshotPtr> BoardSession::board_snapshot() {
  auto board = board_.lock();
  if (!board) return failed(board);
  return BoardSnapshotPtr(**board);
}

// Call it with the board lock held: new owners come only from the session's pointer, so a count of
// 1 cannot grow meanwhile. If a sink still holds the last snapshot, the count is 2 and the edit
// works on a copy; once it lets go, the next edit is made in place.
Board& BoardSession::editable(std::shared_ptr<BoardSnapshot>& current) {
  if (current.use_count() == 1) {
    // Whoever let the snapshot go last is done reading it.
    std::atomic_thread_fence(std::memory_order_acquire);
  } else {
    current = current->copy_for_edit();
  }
  return current->board_for_edit();
}

// Needs both the board and the choices lock, since it writes the memo. A memo made at revision 7
// is returned until revision_ differs, which is why changes to board or choices must call
// note_change under their locks.
Selection BoardSession::selection_locked(const StoredChoices& choices, const BoardSnapshot& board) {
  const std::uint64_t revision = revision_.load(std::memory_order_acquire);
  if (!selection_memo_ || selection_memo_->first != revision) {
    Selection selection;
    collect_selection(choices, board.board(), board.lists(), selection);
    selection_memo_.emplace(revision, std::move(selection));
  }
  return selection_memo_->second;
}

// A failed lock answers false, so the card is then treated as not playing.
bool BoardSession::is_card_playing(std::string_view card_id) {
  auto playing = playing_.lock();
  return playing && (*playing)->contains(card_id);
}

void BoardSession::mark_card_playing(std::string_view card_id) try {
  auto playing = playing_.lock();
  if (!playing) return;
  // Looked up first, so that a repeated report does not build a string for an entry that is
  // already there.
  if (!(*playing)->contains(card_id)) (*playing)->emplace(card_id);
} catch (const std::exception&) {
}

void BoardSession::mark_card_stopped(std::string_view card_id, const BoardEventSink& sink) try {
  {
    // This lock ends with its block, before the board is locked, which keeps to the lock order.
    // The erase lets only the first "stopped" report advance the list; a late repeat could
    // otherwise arm the next card over a choice made since.
    auto playing = playing_.lock();
    if (!playing) return;
    auto it = (*playing)->find(card_id);
    if (it == (*playing)->end()) return;  // a repeated "stopped" report
    (*playing)->erase(it);
  }
  std::optional<std::string> next;
  {
    auto board = board_.lock();
    if (!board) return;
    auto choices = selection_.lock();
    if (!choices) return;
    next = next_auto_card(**choices, (**board)->board(), card_id);
    if (next) note_change();
    choices->release();
  }
  // The selection is collected again after the locks are released, and only when a card was armed,
  // so an ordinary stop sends nothing.
  if (next) send_board_event(sink, board_event::Selection{current_selection()});
} catch (const std::exception&) {
}

bool BoardSession::flush_library_save(std::chrono::milliseconds timeout) {
  return save_requests_.flush(timeout);
}

}  // namespace keltro::core
