#pragma once
// How the library replacement and import, the library export and the
// remote-control hub read or exchange the board of the BoardSession. Every
// operation takes the session's locks in the session's order (library write,
// board, selection, playing set), works on the live board while it holds
// them and hands back copies or the board's new snapshot. Nothing here calls
// a BoardEventSink.
//
// The commits hold the library write lock for their whole run, but the
// board lock only around memory work: never across the persist step, so
// that edits, armings and the playout's on-air reports never wait for a
// disk. Edits that take effect while the persist step runs are applied to
// the new board before it is swapped in (board_store.cpp tells how).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/board/board.h"
#include "core/board/board_session.h"
#include "core/board/library_append.h"
#include "core/board/library_check.h"
#include "core/platform/result.h"

namespace keltro::core {

// The refusal of an export or append while library.json is marked unreadable.
inline constexpr std::string_view kLibraryUnreadableText =
    "library.json could not be read at startup, so there is no library to export or append to \u2014 an "
    "Overwrite can replace it";

// What a replacement or append of the whole board answers.
struct BoardCommit {
  BoardSnapshotPtr snapshot;             // the new board
  std::vector<std::string> freed_paths;  // used only by the old board; byte order, each once
  std::vector<std::string> off_air_ids;  // old cards without a counterpart; old board order
  std::optional<std::string> backup;     // what the persist step answered
  Selection selection;                   // after the commit
  bool repaired = false;                 // library.json had been unreadable until now

  const Board& board() const { return snapshot->board(); }
};

// Counts of an append, handed back as soon as the append has been computed
// (also when it adds nothing).
struct AppendSummary {
  std::size_t mergedColumns = 0;
  std::size_t newColumns = 0;
  std::size_t added = 0;
  std::size_t columns = 0;  // lists of the appended board
};

// Writes the new board to disk (backup first) while the commit holds the
// library write lock (and no other lock of the session); answers the backup
// path, or none.
using PersistStep = std::function<Result<std::optional<std::string>>(const Board&)>;

// ---- reads: board lock, selection lock (for the Selection), then the body

// count_list_merges of the board and the library: (merged, new).
Result<std::pair<std::size_t, std::size_t>> read_board_for_check(BoardSession& session,
                                                                 const CheckedLibrary& library);

struct NoSuchList {
  bool operator==(const NoSuchList&) const = default;
};
struct NoArmedCard {
  bool operator==(const NoArmedCard&) const = default;
};
using PlayLookup = std::variant<NoSuchList, NoArmedCard, Card>;

// The armed card of list `list_number` (1 is the leftmost), as a copy.
Result<PlayLookup> play_lookup(BoardSession& session, std::uint64_t list_number);

// The board as library text.
Result<std::string> export_board_locked(BoardSession& session);

// The id of the list at `index` (0 is the leftmost), or none.
Result<std::optional<std::string>> level_lookup(BoardSession& session, std::size_t index);

struct SelectedRow {
  std::string id;
  std::optional<bool> exists;
  bool operator==(const SelectedRow&) const = default;
};
struct SelectLookup {
  std::string column_id;
  std::optional<SelectedRow> card;  // none when the row is out of range
  bool operator==(const SelectLookup&) const = default;
};

// List `list_number` (1-based) with the card at `row` (1-based, in position
// order), or none when there is no such list.
Result<std::optional<SelectLookup>> select_lookup(BoardSession& session, std::uint64_t list_number,
                                                  std::uint64_t row);

// The remote-control hub's fader snapshot: one entry per list, in board
// order, built by the hub's per-list builder while the board lock is held:
//   fader_list_entries(list, 0-based place, board, selection, live_carts, list_volumes)
// The builder must not call back into the session.
template <class LiveCarts, class ListVolumes, class Builder>
auto board_snapshot(BoardSession& session, const LiveCarts& live_carts, const ListVolumes& list_volumes,
                    Builder&& fader_list_entries)
    -> Result<std::vector<std::invoke_result_t<Builder&, const Column&, std::size_t, const Board&,
                                               const Selection&, const LiveCarts&, const ListVolumes&>>> {
  using Entry = std::invoke_result_t<Builder&, const Column&, std::size_t, const Board&, const Selection&,
                                     const LiveCarts&, const ListVolumes&>;
  return session.read_board([&](const Board& board, const Selection& selection) {
    std::vector<Entry> entries;
    entries.reserve(board.columns.size());
    for (std::size_t i = 0; i < board.columns.size(); ++i) {
      entries.push_back(fader_list_entries(board.columns[i], i, board, selection, live_carts, list_volumes));
    }
    return entries;
  });
}

// ---- commits: library write lock, board lock, selection lock, playing set
//
// A commit, and read_board_for_check, called on a lowered thread (the bulk
// pool) runs on the blocking pool at the process's priority while the caller
// waits: a thread below the live path never holds the board lock that a
// play or a stop reads (core::run_unlowered).

// Replaces the whole board: persists it, applies the edits made meanwhile,
// prunes the stored choices to cards that kept their id, list and file,
// takes changed cards out of the set on air, swaps the board and clears the
// unreadable mark.
Result<BoardCommit> replace_board_locked(BoardSession& session, Board board, const PersistStep& persist);

// Appends a prepared library to the board (append_library) and commits the
// result like a replacement. No value when the append adds no list and no
// card: then nothing is written. The summary is filled as soon as the
// append has been computed.
Result<std::optional<BoardCommit>> append_board_locked(BoardSession& session, const ResolvedLibrary& library,
                                                       const PersistStep& persist, AppendSummary& summary);

}  // namespace keltro::core
