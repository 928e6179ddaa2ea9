#include "core/board/board_store.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/board/session_locks.h"
#include "core/platform/blocking_pool.h"

namespace keltro::core {
namespace {

// A card as the commits compare it: same id, same list, same file.
struct CardKey {
  std::string_view id;
  std::string_view column;
  std::string_view path;
  bool operator==(const CardKey&) const = default;
};

struct CardKeyHash {
  std::size_t operator()(const CardKey& key) const {
    std::hash<std::string_view> hash;
    std::size_t h = hash(key.id);
    h ^= hash(key.column) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= hash(key.path) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
  }
};

struct PairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
    std::hash<std::string_view> hash;
    std::size_t h = hash(p.first);
    return h ^ (hash(p.second) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  }
};

CardKey key_of(const Card& card) { return {card.id, card.column, card.filePath}; }

// What the commit compares the old board with, built from the new board
// before the board lock is taken. The views point into the new board's cards.
struct NewBoardIndex {
  std::unordered_set<CardKey, CardKeyHash> cards;  // (id, list, file) of every card
  std::unordered_set<std::string_view> paths;      // every file path

  explicit NewBoardIndex(const Board& board) {
    cards.reserve(board.cards.size());
    paths.reserve(board.cards.size());
    for (const Card& card : board.cards) {
      cards.insert(key_of(card));
      paths.insert(card.filePath);
    }
  }
};

// What publishing the new board changes, worked out against one old board:
// the cards that go off air, the stored choices that survive and the file
// paths nobody uses any more. The commit makes it outside the board lock
// against the board as it stood after the persist step, and again under the
// lock only when that board was edited or replaced meanwhile. The views
// point into `against`, which the plan keeps.
struct CommitPlan {
  std::shared_ptr<BoardSnapshot> against;
  std::vector<std::string> off_air_ids;                // no counterpart in the new board
  std::unordered_set<std::string_view> off_air;        // the same, to look up
  std::unordered_set<std::pair<std::string_view, std::string_view>, PairHash> kept;  // (list, card)
  std::vector<std::string> freed_paths;                // sorted, each once
};

CommitPlan plan_commit(std::shared_ptr<BoardSnapshot> old, const NewBoardIndex& next) {
  CommitPlan plan;
  const Board& board = old->board();
  plan.kept.reserve(board.cards.size());
  for (const Card& card : board.cards) {
    if (next.cards.contains(key_of(card))) {
      plan.kept.emplace(card.column, card.id);
    } else {
      plan.off_air_ids.push_back(card.id);
      plan.off_air.insert(card.id);
    }
    if (!next.paths.contains(card.filePath)) plan.freed_paths.push_back(card.filePath);
  }
  auto& paths = plan.freed_paths;
  std::sort(paths.begin(), paths.end());  // char_traits<char> compares bytes as unsigned
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  plan.against = std::move(old);
  return plan;
}

// Ends the keeping of edits on every way out of a commit that did not reach
// its swap (a failed persist step, an exception).
class EditKeeping {
 public:
  explicit EditKeeping(BoardSession& session) : session_(&session) {}
  EditKeeping(const EditKeeping&) = delete;
  EditKeeping& operator=(const EditKeeping&) = delete;
  ~EditKeeping() {
    if (session_ == nullptr) return;
    if (auto board = SessionLocks::board(*session_).lock()) (void)SessionLocks::take_edits_during_write(*session_);
  }
  // The commit takes the edits itself, with the board lock held.
  void end() { session_ = nullptr; }

 private:
  BoardSession* session_;
};

// Rounds of replay and planning with the board lock free before the last,
// which holds it (see commit_locked).
constexpr int kReplayRounds = 4;

// A whole-board commit, in three steps, so that no lock that a stop, a play
// or the status pump reaches (through the playout's sink: the playing set,
// the board lock, the selection lock) is ever held across the disk work:
//
//  1. With the library write lock and the board lock: the new board is
//     checked and the session starts keeping the edits that take effect.
//  2. With the library write lock alone: the persist step (the backup and the
//     write of library.json). Edits, armings and on-air changes go on
//     meanwhile on the old board.
//  3. The edits kept since step 1 are applied to the new board in their
//     order, and the plan of the swap made again, in rounds with the board
//     lock free until a round finds nothing new; then, with the board lock,
//     as if they had come right after the commit (an
//     edit whose list or card the new board lacks changes nothing, as it
//     would have then); the stored choices and the set on air are brought
//     along as for any commit, and the board is swapped. Nothing made
//     meanwhile is lost, and the new board overwrites none of it (lists
//     that a replayed list count adds get fresh ids again). A load meanwhile
//     is itself replaced by the new board; only the edits after it are
//     applied.
//
// The replayed edits are not in the library.json that step 2 wrote: each one
// posted its save request, and the saver, which takes the library write lock
// first, writes the board as published once this commit is done.
//
// The caller holds the library write lock (`write`) and the board lock
// (`board`), which this releases before the persist step.
Result<BoardCommit> commit_locked(BoardSession& session, PoisonableMutex<>::Guard& write,
                                  PoisonableMutex<std::shared_ptr<BoardSnapshot>>::Guard& board, Board next,
                                  const PersistStep& persist) {
  if (next.columns.empty()) return fail("a board needs at least one list");
  SessionLocks::keep_edits_during_write(session);
  board.release();
  EditKeeping keeping(session);

  auto backup = persist(next);
  if (!backup) return fail(std::move(backup.error()));

  // Built outside the board lock; rebuilt under it only when edits came.
  std::optional<NewBoardIndex> index(std::in_place, next);
  BoardCommit commit;
  commit.backup = std::move(*backup);

  // Held by the plan, the board cannot be edited in place: an edit meanwhile
  // copies it, and is kept to be replayed.
  std::shared_ptr<BoardSnapshot> before;
  {
    auto current = SessionLocks::board(session).lock();
    if (!current) return fail(std::move(current.error()));
    before = **current;
  }
  CommitPlan plan = plan_commit(std::move(before), *index);

  // What came while the plan was made (edits, a load) is taken in rounds
  // with the board lock released: each round replays the edits taken onto
  // the new board (onto the board as written when a load came, since a load
  // drops the edits before it) and plans again against the board as it is
  // then. The lock is held for the swap alone once a round finds nothing
  // new; only a stream of edits that outlasts the rounds is replayed and
  // planned under it, in the last.
  std::optional<Board> written;  // `next` as persisted, once edits are replayed onto it
  auto replay = [&](SessionLocks::KeptEdits kept) {
    if (kept.reloaded && written) next = *written;
    if (!kept.edits.empty() && !written) written = next;
    for (BoardOp& edit : kept.edits) (void)apply_board_op_to(next, std::move(edit));
    index.emplace(next);
  };
  CommitPlan retired;  // a plan made again under the lock; its board is freed after
  std::optional<decltype(SessionLocks::board(session).lock())> locked;
  for (int round = 1;; ++round) {
    locked.emplace(SessionLocks::board(session).lock());
    if (!*locked) return fail(std::move(locked->error()));
    auto& current = **locked;
    if (round == kReplayRounds) {
      keeping.end();
      auto kept = SessionLocks::take_edits_during_write(session);
      if (!kept.edits.empty() || kept.reloaded || *current != plan.against) {
        replay(std::move(kept));
        retired = std::exchange(plan, plan_commit(*current, *index));
      }
      break;
    }
    auto kept = SessionLocks::take_kept_edits(session);
    if (kept.edits.empty() && !kept.reloaded && *current == plan.against) {
      keeping.end();
      (void)SessionLocks::take_edits_during_write(session);  // none: the lock is held
      break;
    }
    std::shared_ptr<BoardSnapshot> against = *current;
    locked.reset();
    replay(std::move(kept));
    plan = plan_commit(std::move(against), *index);
  }
  auto& current = **locked;
  {
    auto choices = SessionLocks::selection(session).lock();
    if (!choices) return fail(std::move(choices.error()));
    std::erase_if(**choices, [&](const auto& choice) {
      return !plan.kept.contains({std::string_view(choice.first), std::string_view(choice.second)});
    });
  }
  if (!plan.off_air.empty()) {
    if (auto playing = SessionLocks::playing(session).lock()) {
      std::erase_if(**playing, [&](const std::string& id) { return plan.off_air.contains(id); });
    }
  }
  commit.off_air_ids = std::move(plan.off_air_ids);
  commit.freed_paths = std::move(plan.freed_paths);
  index.reset();  // its views point into `next`
  auto published = std::make_shared<BoardSnapshot>(std::move(next));
  commit.snapshot = published;
  auto old = std::exchange(*current, std::move(published));
  SessionLocks::note_change(session);
  current.release();
  old.reset();  // the old board's memory goes back with no lock held

  commit.repaired = SessionLocks::library_unreadable(session).exchange(false);
  commit.selection = session.current_selection();
  write.release();
  return commit;
}

}  // namespace

Result<std::pair<std::size_t, std::size_t>> read_board_for_check(BoardSession& session,
                                                                 const CheckedLibrary& library) {
  return run_unlowered([&] {
    return session.read_board(
        [&](const Board& board, const Selection&) { return count_list_merges(board, library); });
  });
}

Result<PlayLookup> play_lookup(BoardSession& session, std::uint64_t list_number) {
  return session.read_board([&](const Board& board, const Selection& selection) -> PlayLookup {
    if (list_number == 0 || list_number > board.columns.size()) return NoSuchList{};
    auto armed = selection.find(board.columns[list_number - 1].id);
    if (armed == selection.end()) return NoArmedCard{};
    const Card* card = find_card(board, armed->second);
    if (card == nullptr) return NoArmedCard{};
    return *card;
  });
}

Result<std::string> export_board_locked(BoardSession& session) {
  auto text = session.read_board([](const Board& board, const Selection&) { return export_library_json(board); });
  if (!text) return fail(std::move(text.error()));
  return std::move(*text);
}

Result<std::optional<std::string>> level_lookup(BoardSession& session, std::size_t index) {
  return session.read_board([&](const Board& board, const Selection&) -> std::optional<std::string> {
    if (index >= board.columns.size()) return std::nullopt;
    return board.columns[index].id;
  });
}

Result<std::optional<SelectLookup>> select_lookup(BoardSession& session, std::uint64_t list_number,
                                                  std::uint64_t row) {
  return session.read_board([&](const Board& board, const Selection&) -> std::optional<SelectLookup> {
    if (list_number == 0 || list_number > board.columns.size()) return std::nullopt;
    SelectLookup lookup{board.columns[list_number - 1].id, std::nullopt};
    if (const Card* card = card_at(board, list_number, row)) lookup.card = SelectedRow{card->id, card->exists};
    return lookup;
  });
}

Result<BoardCommit> replace_board_locked(BoardSession& session, Board board, const PersistStep& persist) {
  return run_unlowered([&]() -> Result<BoardCommit> {
    auto write = SessionLocks::library_write(session).lock();
    if (!write) return fail(std::move(write.error()));
    auto current = SessionLocks::board(session).lock();
    if (!current) return fail(std::move(current.error()));
    return commit_locked(session, *write, *current, std::move(board), persist);
  });
}

Result<std::optional<BoardCommit>> append_board_locked(BoardSession& session, const ResolvedLibrary& library,
                                                       const PersistStep& persist, AppendSummary& summary) {
  return run_unlowered([&]() -> Result<std::optional<BoardCommit>> {
    auto write = SessionLocks::library_write(session).lock();
    if (!write) return fail(std::move(write.error()));
    auto current = SessionLocks::board(session).lock();
    if (!current) return fail(std::move(current.error()));
    if (session.library_unreadable()) {
      return fail(std::string(kLibraryUnreadableText));
    }
    auto appended = append_library((**current)->board(), library);
    if (!appended) return fail(std::move(appended.error()));
    summary = AppendSummary{appended->mergedColumns, appended->newColumns, appended->added,
                            appended->board.columns.size()};
    if (appended->newColumns == 0 && appended->added == 0) return std::optional<BoardCommit>();
    auto commit = commit_locked(session, *write, *current, std::move(appended->board), persist);
    if (!commit) return fail(std::move(commit.error()));
    return std::optional<BoardCommit>(std::move(*commit));
  });
}

}  // namespace keltro::core
