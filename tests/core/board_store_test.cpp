// Locked reads and whole-board commits on the board session.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "core/board/board_session.h"
#include "core/board/session_locks.h"
#include "core/board/board_store.h"
#include "core/board/save_requests.h"
#include "core/platform/elastic_pool.h"
#include "support/board_cards.h"
#include "support/board_session.h"
#include "support/data_folder.h"

namespace keltro::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An empty path keeps the one present_card sets. The freed paths expected further down show it as
// /audio/<id>.mp3, so card("n1", ...) uses /audio/n1.mp3.
Card card(std::string id, std::string column, double position, std::string path = "") {
  Card c = test::present_card(std::move(id), std::move(column), position);
  if (!path.empty()) c.filePath = std::move(path);
  return c;
}

// Lists a, b and an empty list e; a holds a1, a2 (on one file with b1), b holds b1.
Board sample_board() {
  // Storage order and play order differ on purpose: cards[0] is a2 at 2000, while row 1 of list a
  // is a1 at 1000. A lookup that took storage order for row order would return the wrong card.
  Board board;
  board.columns = {{"a", "Jingles", {}, {}}, {"b", "Beds", {}, {}}, {"e", "Empty", {}, {}}};
  board.cards = {card("a2", "a", 2000, "/audio/shared.mp3"), card("a1", "a", 1000),
                 card("b1", "b", 1000, "/audio/shared.mp3")};
  // Marks a1 as missing its file, which is why select_lookup is expected to report false for it
  // and true for a2.
  board.cards[1].exists = false;
  return board;
}

// Stands in for a successful write that made no backup. The optional string is the backup path,
// and a commit hands it on in its backup field.
PersistStep no_disk() {
  return [](const Board&) -> Result<std::optional<std::string>> { return std::nullopt; };
}

// The exception leaves the scope while the guard is alive, so unwinding releases the lock in the
// middle of a fault. That is what marks the mutex as poisoned. The catch swallows the exception so
// the test can go on and look at the errors that later lock attempts give.
template <class T>
void poison(PoisonableMutex<T>& mutex) {
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("fault while held");
  } catch (const std::runtime_error&) {
  }
}

// Gives each test a fresh session that already holds sample_board(), put there through the same
// replace_board_locked that the tests exercise. The receiving end of the save channel is a member,
// so it lives as long as the test and can be drained to count posted saves.
class BoardStore : public ::testing::Test {
 protected:
  BoardStore() {
    auto [sender, receiver] = save_request_channel();
    receiver_ = std::make_unique<SaveRequestReceiver>(std::move(receiver));
    session_ = session_new(std::move(sender));
    // EXPECT is needed here because a fatal ASSERT returns from the enclosing function with a
    // value, which a constructor does not allow.
    EXPECT_TRUE(replace_board_locked(*session_, sample_board(), no_disk()));
  }

  // Two results are checked: the outer one says whether the call itself worked, ok whether the
  // arming was accepted. A failed ASSERT leaves just this helper, so the calling test carries on.
  void arm(const std::string& list, const std::string& card_id) {
    auto armed = session_->arm_selection(list, card_id, true, nullptr);
    ASSERT_TRUE(armed && armed->ok);
  }

  // Returns a copy, so a board read before a later edit or commit keeps its old contents.
  Board board() { return *keltro::test::board_copy(*session_); }

  std::unique_ptr<SaveRequestReceiver> receiver_;
  std::shared_ptr<BoardSession> session_;
};

// The three lookups count differently. Play and select take list numbers from 1, so with three
// lists both 0 and 4 are out of range, while level takes an index from 0, so 2 is the empty list e
// and 3 is out of range.
TEST_F(BoardStore, PlayLevelAndSelectLookups) {
  arm("a", "a2");
  EXPECT_EQ(*play_lookup(*session_, 0), PlayLookup(NoSuchList{}));
  EXPECT_EQ(*play_lookup(*session_, 4), PlayLookup(NoSuchList{}));
  // List 3 exists but has no cards, which is a different answer from a list that does not exist.
  EXPECT_EQ(*play_lookup(*session_, 3), PlayLookup(NoArmedCard{}));
  EXPECT_EQ(*play_lookup(*session_, 1), PlayLookup(sample_board().cards[0]));
  // Nothing was armed in b, so its first card by position, b1, counts as armed.
  EXPECT_EQ(*play_lookup(*session_, 2), PlayLookup(sample_board().cards[2]));

  EXPECT_EQ(*level_lookup(*session_, 0), "a");
  EXPECT_EQ(*level_lookup(*session_, 2), "e");
  EXPECT_EQ(*level_lookup(*session_, 3), std::nullopt);

  EXPECT_EQ(*select_lookup(*session_, 1, 1), (SelectLookup{"a", SelectedRow{"a1", false}}));
  EXPECT_EQ(*select_lookup(*session_, 1, 2), (SelectLookup{"a", SelectedRow{"a2", true}}));
  // List a has two cards, so row 3 names nothing. The list id still comes back, with an empty row;
  // a bad list number empties the whole answer instead.
  EXPECT_EQ(*select_lookup(*session_, 1, 3), (SelectLookup{"a", std::nullopt}));
  EXPECT_EQ(*select_lookup(*session_, 3, 1), (SelectLookup{"e", std::nullopt}));
  EXPECT_EQ(*select_lookup(*session_, 4, 1), std::nullopt);
  EXPECT_EQ(*select_lookup(*session_, 0, 1), std::nullopt);
}

TEST_F(BoardStore, CheckExportAndSnapshotReadTheLiveBoard) {
  CheckedLibrary library;
  // The first name differs from the live list Beds in its leading space and lower case, and the
  // second matches no live list.
  library.columns = {{"x", " beds", {}, false}, {"y", "Promos", {}, false}};
  EXPECT_EQ(*read_board_for_check(*session_, library), std::make_pair(std::size_t{1}, std::size_t{1}));
  EXPECT_EQ(*export_board_locked(*session_), *export_library_json(sample_board()));

  arm("a", "a2");
  const std::map<std::string, int> live = {{"b1", 7}};
  const std::map<std::string, float> volumes = {{"b", 0.5f}};
  // The callback runs once per list in board order and its return values become the entries. The
  // text it builds is place, list id, armed card and card count, then the volume and live marks.
  // For b this gives "1:b:b1:1:v:live": place 1, b1 armed by default, one card, a volume set for b
  // and b1 among the live carts.
  auto entries = board_snapshot(*session_, live, volumes,
                                [](const Column& list, std::size_t place, const Board& board, const Selection& selection,
                                   const std::map<std::string, int>& live_carts,
                                   const std::map<std::string, float>& list_volumes) {
                                  auto armed = selection.find(list.id);
                                  std::string text = std::to_string(place) + ":" + list.id + ":" +
                                                     (armed == selection.end() ? "-" : armed->second) + ":" +
                                                     std::to_string(cards_in_column(board, list.id).size());
                                  if (list_volumes.contains(list.id)) text += ":v";
                                  if (armed != selection.end() && live_carts.contains(armed->second)) text += ":live";
                                  return text;
                                });
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_THAT(*entries, ElementsAre("0:a:a2:2", "1:b:b1:1:v:live", "2:e:-:0"));
}

TEST_F(BoardStore, PoisonedLocksFailEveryOperation) {
  // The board lock is still intact at this point, so an error here shows that the operation needs
  // the selection lock as well.
  poison(SessionLocks::selection(*session_));
  const std::string selection = "selection lock poisoned";
  EXPECT_EQ(play_lookup(*session_, 1).error(), selection);
  EXPECT_EQ(level_lookup(*session_, 0).error(), selection);
  EXPECT_EQ(select_lookup(*session_, 1, 1).error(), selection);
  EXPECT_EQ(export_board_locked(*session_).error(), selection);
  EXPECT_EQ(read_board_for_check(*session_, {}).error(), selection);
  // The commit writes before it needs the selection: the file holds the new
  // board while the board in memory stays.
  int persisted = 0;
  // The new board must differ from the current one, or the check that memory stayed the same could
  // not tell a skipped publish from a finished one.
  Board next = sample_board();
  next.columns[0].name = "Changed";
  auto commit = replace_board_locked(*session_, next, [&](const Board&) -> Result<std::optional<std::string>> {
    ++persisted;
    return std::nullopt;
  });
  EXPECT_EQ(commit.error(), selection);
  EXPECT_EQ(persisted, 1);
  EXPECT_EQ(board(), sample_board());

  poison(SessionLocks::board(*session_));
  // The selection lock is still poisoned too, so getting the board's message shows that the board
  // lock is taken first.
  EXPECT_EQ(level_lookup(*session_, 0).error(), "board lock poisoned");
  EXPECT_EQ(replace_board_locked(*session_, next, no_disk()).error(), "board lock poisoned");
  poison(SessionLocks::library_write(*session_));
  // With all three locks poisoned, the library write lock is the one reported. Together with the
  // checks above this fixes the order: library write, then board, then selection. Code that takes
  // more than one of them should keep to it, since opposite orders can deadlock.
  EXPECT_EQ(replace_board_locked(*session_, next, no_disk()).error(), "library write lock poisoned");
  AppendSummary summary;
  EXPECT_EQ(append_board_locked(*session_, {}, no_disk(), summary).error(), "library write lock poisoned");
}

// a2 is both armed and playing, and it is not the first card of its list. Had the commit rebuilt
// the choices from scratch, list a would come back with a1.
TEST_F(BoardStore, IdenticalReplacementKeepsChoicesAndStopsNothing) {
  arm("a", "a2");
  session_->mark_card_playing("a2");
  auto commit = replace_board_locked(*session_, sample_board(), no_disk());
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_THAT(commit->off_air_ids, IsEmpty());
  EXPECT_THAT(commit->freed_paths, IsEmpty());
  EXPECT_EQ(commit->selection.at("a"), "a2");
  EXPECT_TRUE(session_->is_card_playing("a2"));
  EXPECT_FALSE(commit->repaired);
}

// A card counts as changed when its list or its file differs under the same id. Both a2 and b1 are
// armed and on air beforehand, so each has something to lose.
TEST_F(BoardStore, ChangedCardsGoOffAirAndLoseTheirChoice) {
  arm("a", "a2");
  arm("b", "b1");
  session_->mark_card_playing("a2");
  session_->mark_card_playing("b1");
  Board next = sample_board();
  next.cards[0].column = "b";               // a2 moves to another list
  next.cards[2].filePath = "/audio/new.mp3";  // b1 points at another file
  next.cards.push_back(card("n1", "e", 1000));
  auto commit = replace_board_locked(*session_, next, no_disk());
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_THAT(commit->off_air_ids, ElementsAre("a2", "b1"));
  EXPECT_FALSE(session_->is_card_playing("a2"));
  EXPECT_FALSE(session_->is_card_playing("b1"));
  // The old lists arm their first card by position again.
  EXPECT_EQ(commit->selection, (Selection{{"a", "a1"}, {"b", "b1"}, {"e", "n1"}}));
  EXPECT_EQ(commit->board(), next);
  EXPECT_EQ(board(), next);
  // a1.mp3 and shared.mp3 are still used, so nothing is freed.
  EXPECT_THAT(commit->freed_paths, IsEmpty());

  Board last;
  last.columns = {{"z", "Only", {}, {}}};
  // z1 is a new card on a file that the old card a1 used. Files are therefore compared by path and
  // not by card: a1.mp3 stays in use although a1 itself is gone.
  last.cards = {card("z1", "z", 1000, "/audio/a1.mp3")};
  auto cleared = replace_board_locked(*session_, last, no_disk());
  ASSERT_TRUE(cleared);
  // These are the paths used by the board being replaced and by no card of the new one: n1's own
  // file, b1's new file and the shared file that a2 still held.
  EXPECT_THAT(cleared->freed_paths, ElementsAre("/audio/n1.mp3", "/audio/new.mp3", "/audio/shared.mp3"));
}

TEST_F(BoardStore, FailedCommitsChangeNothing) {
  // The replacement below has no cards, so a1 would go off air if it were published. Its playing
  // mark and the unreadable mark are set to show that a failed commit leaves both as they were.
  session_->mark_card_playing("a1");
  SessionLocks::library_unreadable(*session_).store(true);
  Board next = sample_board();
  next.cards.clear();
  auto failed = replace_board_locked(*session_, next, [](const Board&) -> Result<std::optional<std::string>> {
    return fail("rename to /data/library.json: Permission denied");
  });
  EXPECT_EQ(failed.error(), "rename to /data/library.json: Permission denied");
  bool called = false;
  // A board without lists is refused before the persist step is called, so a bad board cannot
  // overwrite a good file.
  auto empty = replace_board_locked(*session_, Board{}, [&](const Board&) -> Result<std::optional<std::string>> {
    called = true;
    return std::nullopt;
  });
  EXPECT_EQ(empty.error(), "a board needs at least one list");
  EXPECT_FALSE(called);
  EXPECT_EQ(board(), sample_board());
  EXPECT_TRUE(session_->is_card_playing("a1"));
  EXPECT_TRUE(session_->library_unreadable());
}

// Replacing the whole board settles an unreadable library, because the file then holds a known
// board. The commit reports this as repaired, passes on the backup path from the persist step, and
// clears the mark once the write has succeeded.
TEST_F(BoardStore, ReplacementEndsTheUnreadableMark) {
  SessionLocks::library_unreadable(*session_).store(true);
  auto commit = replace_board_locked(*session_, sample_board(), [](const Board&) -> Result<std::optional<std::string>> {
    return std::optional<std::string>("/data/library-backups/library-x.json");
  });
  ASSERT_TRUE(commit);
  EXPECT_TRUE(commit->repaired);
  EXPECT_EQ(commit->backup, "/data/library-backups/library-x.json");
  EXPECT_FALSE(session_->library_unreadable());
}

TEST_F(BoardStore, AppendCommitsOnlyWhatItAdds) {
  ResolvedLibrary merge_only;
  // BEDS matches the live list Beds regardless of case and brings no cards, so the append has
  // nothing to add.
  merge_only.columns = {{"x", "BEDS", {}, {}}};
  AppendSummary summary;
  int persisted = 0;
  PersistStep counting = [&](const Board&) -> Result<std::optional<std::string>> {
    ++persisted;
    return std::nullopt;
  };
  auto nothing = append_board_locked(*session_, merge_only, counting, summary);
  ASSERT_TRUE(nothing) << nothing.error();
  // An empty optional means success without a commit: the summary is filled in, but nothing is
  // written or published.
  EXPECT_EQ(*nothing, std::nullopt);
  EXPECT_EQ(summary.mergedColumns, 1u);
  EXPECT_EQ(summary.added, 0u);
  EXPECT_EQ(summary.columns, 3u);
  EXPECT_EQ(persisted, 0);

  ResolvedLibrary more = merge_only;
  more.columns.push_back({"y", "Promos", {}, {}});
  // The card b1 arrives with an id the board already uses, yet it counts as added: three cards
  // become five. Its list x is merged into Beds.
  more.cards = {card("b1", "x", 5), card("p1", "y", 5)};
  session_->mark_card_playing("a1");
  auto appended = append_board_locked(*session_, more, counting, summary);
  ASSERT_TRUE(appended && *appended);
  EXPECT_EQ(persisted, 1);
  // The summary object is reused from the first call, and merged lists still read 1 and not 2, so
  // a call sets the counts afresh and does not add to them.
  EXPECT_EQ(summary.mergedColumns, 1u);
  EXPECT_EQ(summary.columns, 4u);
  EXPECT_EQ(summary.newColumns, 1u);
  EXPECT_EQ(summary.added, 2u);
  EXPECT_THAT((*appended)->off_air_ids, IsEmpty());
  EXPECT_THAT((*appended)->freed_paths, IsEmpty());
  EXPECT_EQ((*appended)->board().cards.size(), 5u);
  EXPECT_EQ(board(), (*appended)->board());
  EXPECT_TRUE(session_->is_card_playing("a1"));

  SessionLocks::library_unreadable(*session_).store(true);
  // An append builds on the board in memory, so it refuses while the library is marked unreadable,
  // before anything is written. A replacement goes ahead in that state and ends it.
  EXPECT_EQ(append_board_locked(*session_, more, counting, summary).error(), kLibraryUnreadableText);
  EXPECT_EQ(persisted, 1);
}

// The persist step runs with the board lock free: edits, armings and on-air
// changes made while it writes go through at once, and the edits that took
// effect reach the new board, for a replacement and an append alike.
TEST_F(BoardStore, EditsMadeWhileTheCommitWritesReachTheNewBoard) {
  ResolvedLibrary promos;
  promos.columns = {{"p", "Promos", {}, {}}};
  promos.cards = {card("p1", "p", 1000)};
  Board replacement = sample_board();
  replacement.columns[2].name = "Spare";  // "e" stays; a1 goes away
  std::erase_if(replacement.cards, [](const Card& c) { return c.id == "a1"; });

  struct Case {
    const char* name;
    std::function<Result<BoardCommit>(const PersistStep&)> commit;
    // Replacing drops a1 from the three sample cards, which leaves 2. Appending adds p1 to the
    // three, which gives 4.
    std::size_t cards_after;  // cards of the new board, before the edits
  };
  const Case cases[] = {
      {"replace", [&](const PersistStep& persist) { return replace_board_locked(*session_, replacement, persist); },
       2},
      {"append",
       [&](const PersistStep& persist) -> Result<BoardCommit> {
         AppendSummary summary;
         auto appended = append_board_locked(*session_, promos, persist, summary);
         if (!appended) return fail(std::move(appended.error()));
         // The double dereference needs an engaged optional. It is one here because Promos is not
         // on the sample board, so the append has something to commit.
         return std::move(**appended);
       },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from the sample board again, since the case before it left its own edits
    // and cards behind.
    ASSERT_TRUE(replace_board_locked(*session_, sample_board(), no_disk()));
    arm("b", "b1");
    session_->mark_card_playing("b1");
    // Empties the save queue after the setup, so that the count at the end covers just the edits
    // made inside the persist step.
    receiver_->drain();
    Board written;
    std::string inserted;
    // Making the edits from inside the persist step puts them between the start of the commit and
    // its publishing, with no second thread and no timing to get right.
    auto commit = c.commit([&](const Board& next) -> Result<std::optional<std::string>> {
      written = next;
      // Still the old board here, edited at once.
      auto renamed = session_->apply_board_op(board_op::RenameColumn{"a", "Renamed"}, nullptr);
      EXPECT_TRUE(renamed && renamed->ok);
      // The card has no id of its own, so the session makes one. It is remembered because the
      // replay must insert the card under the same id; a fresh id would break whatever the caller
      // did with the one it was given.
      auto insert = session_->apply_board_op(board_op::InsertCard{card("", "b", 0), std::nullopt}, nullptr);
      EXPECT_TRUE(insert && insert->id);
      inserted = insert->id.value_or("");
      // Takes effect on the old board, finds nothing on the new one.
      EXPECT_TRUE(session_->apply_board_op(board_op::SetCardAutoNext{"a1", true}, nullptr)->ok);
      // Takes no effect: not kept.
      EXPECT_FALSE(session_->apply_board_op(board_op::RemoveCard{"nobody"}, nullptr)->ok);
      EXPECT_TRUE(session_->arm_selection("a", "a2", true, nullptr)->ok);
      session_->mark_card_stopped("b1", nullptr);
      session_->mark_card_playing("a2");
      // Reads the board in the middle of the commit: the old board is still live and already shows
      // the rename.
      EXPECT_EQ(board().columns[0].name, "Renamed");
      return std::nullopt;
    });
    ASSERT_TRUE(commit) << commit.error();
    // The file got the board as it stood when the commit began; the board
    // published carries the edits on top.
    EXPECT_EQ(written.cards.size(), c.cards_after);
    EXPECT_EQ(written.columns[0].name, "Jingles");
    const Board now = board();
    EXPECT_EQ(commit->board(), now);
    EXPECT_EQ(now.columns[0].name, "Renamed");
    ASSERT_NE(find_card(now, inserted), nullptr);
    EXPECT_EQ(find_card(now, inserted)->column, "b");
    EXPECT_EQ(now.cards.size(), c.cards_after + 1);
    // Without the arming made during the write, list a would hold its default here, which is a1 in
    // the append case.
    EXPECT_EQ(commit->selection.at("a"), "a2");
    EXPECT_TRUE(session_->is_card_playing("a2"));
    EXPECT_FALSE(session_->is_card_playing("b1"));
    // The edits posted their saves, which the saver writes after the commit.
    EXPECT_EQ(receiver_->drain(), 3u);
  }
}

// A load while the commit writes is itself replaced by the new board: the
// edits made before it are gone with the board it replaced, the ones after
// it reach the new board.
TEST_F(BoardStore, ALoadWhileTheCommitWritesDropsOnlyTheEditsBeforeIt) {
  test::TempDataFolder data;  // no library.json: the load gives the default board
  Board next = sample_board();
  // The order inside the step matters: rename, load, then list count. The load separates an edit
  // that must be lost from one that must be replayed.
  auto commit = replace_board_locked(*session_, next, [&](const Board&) -> Result<std::optional<std::string>> {
    EXPECT_TRUE(session_->apply_board_op(board_op::RenameColumn{"a", "Before"}, nullptr)->ok);
    EXPECT_TRUE(session_->load_session_board());
    EXPECT_EQ(board().columns.size(), 8u);
    // On the loaded board this shrinks eight lists to four; replayed on the new board it grows
    // three to four. The edit itself is kept and applied again, not its result.
    EXPECT_TRUE(session_->apply_board_op(board_op::SetColumnCount{4}, nullptr)->ok);
    return std::nullopt;
  });
  ASSERT_TRUE(commit) << commit.error();
  const Board now = board();
  EXPECT_EQ(now.columns[0].name, "Jingles");  // "Before" went with the replaced board
  EXPECT_EQ(now.columns.size(), 4u);          // three lists and one the count adds
}

// After a commit that failed or ended, edits are no longer kept for a later one.
TEST_F(BoardStore, AFailedCommitKeepsTheEditsMadeMeanwhileOnlyOnTheOldBoard) {
  Board next = sample_board();
  next.columns[0].name = "Next";
  auto failed = replace_board_locked(*session_, next, [&](const Board&) -> Result<std::optional<std::string>> {
    // The edit belongs to the live board, so the failed write does not undo it. List a still being
    // named Jingles shows that the new board was not published.
    EXPECT_TRUE(session_->apply_board_op(board_op::RenameColumn{"b", "Edited"}, nullptr)->ok);
    return fail("write /data/library.json: No space left on device");
  });
  EXPECT_EQ(failed.error(), "write /data/library.json: No space left on device");
  EXPECT_EQ(board().columns[0].name, "Jingles");
  EXPECT_EQ(board().columns[1].name, "Edited");

  EXPECT_TRUE(session_->apply_board_op(board_op::RenameColumn{"e", "Later"}, nullptr)->ok);
  ASSERT_TRUE(replace_board_locked(*session_, next, no_disk()));
  // Exact equality shows that neither "Edited", made during the failed commit, nor "Later", made
  // between the two commits, was replayed onto the new board.
  EXPECT_EQ(board(), next);
}

// A commit holds the board lock that a play or a stop reads: called on a
// lowered thread (an import on the bulk pool), it still runs at the
// process's priority. The persist step runs on the committing thread.
TEST_F(BoardStore, ACommitCalledOnALoweredThreadRunsAtTheProcesssPriority) {
  std::vector<int> nice;
  const PersistStep noting = [&](const Board&) -> Result<std::optional<std::string>> {
    nice.push_back(this_thread_nice());
    return std::nullopt;
  };
  ResolvedLibrary promos;
  promos.columns = {{"p", "Promos", {}, {}}};
  promos.cards = {card("p1", "p", 1000)};
  std::thread lowered([&] {
    // On Linux, setpriority with a thread id changes that one thread. A higher nice value means
    // lower priority, and an unprivileged thread usually cannot go back down, so this is done on a
    // thread of its own.
    EXPECT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), this_thread_nice() + 10), 0);
    EXPECT_TRUE(replace_board_locked(*session_, sample_board(), noting));
    AppendSummary summary;
    EXPECT_TRUE(append_board_locked(*session_, promos, noting, summary));
  });
  lowered.join();
  // There is one entry for the replacement and one for the append, both at the process's value and
  // not 10 above it. The vector is read after the join, so nothing is writing to it.
  EXPECT_EQ(nice, (std::vector<int>{process_nice(), process_nice()}));
}

TEST(BoardStoreConcurrency, CommitsEditsAndReadsInterleaveSafely) {
  auto [sender, receiver] = save_request_channel();
  auto session = session_new(std::move(sender));
  ASSERT_TRUE(replace_board_locked(*session, sample_board(), no_disk()));
  std::atomic<bool> stop{false};
  // Adds cards x0, x1 and so on, then marks and arms each one. A commit may swap the board between
  // any two of these calls, so an arming can be refused and its result is ignored.
  std::thread editor([&] {
    for (int i = 0; !stop.load(); ++i) {
      Card added = card("x" + std::to_string(i), "a", 0);
      (void)session->apply_board_op(board_op::InsertCard{added, std::nullopt}, nullptr);
      session->mark_card_playing(added.id);
      (void)session->arm_selection("a", added.id, false, nullptr);
    }
  });
  std::thread reader([&] {
    while (!stop.load()) {
      (void)play_lookup(*session, 1);
      (void)select_lookup(*session, 1, 2);
      (void)export_board_locked(*session);
    }
  });
  for (int i = 0; i < 200; ++i) {
    Board next = sample_board();
    next.columns[0].name = "round " + std::to_string(i);
    auto commit = replace_board_locked(*session, next, no_disk());
    ASSERT_TRUE(commit) << commit.error();
    // Cards the editor added are gone from the new board and from the set on air.
    for (const auto& id : commit->off_air_ids) EXPECT_NE(id.rfind('x', 0), std::string::npos) << id;
  }
  // The flag must be set before the joins, or both loops would run on forever. The joins come
  // before the final read, so no other thread is using the session by then.
  stop = true;
  editor.join();
  reader.join();
  auto last = keltro::test::board_copy(*session);
  ASSERT_TRUE(last);
  // The editor inserts and arms but does not rename lists, so the name from the last of the 200
  // rounds has to stand.
  EXPECT_EQ(last->columns[0].name, "round 199");
}

}  // namespace
}  // namespace keltro::core
