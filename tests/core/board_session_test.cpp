/*
 * Drives one board session through its public calls: loading a library file, editing lists and
 * cards, arming, reporting playback, and coping with poisoned locks or a failing sink. A test
 * judges a call by its answer, by the events that reach the log's sink and by the number of save
 * requests at the other end of the session's channel. Reading events or save requests also empties
 * them, so a check covers only what happened since the last read, and the order of checks inside a
 * test matters.
 */
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <mutex>

#include <sys/wait.h>
#include <unistd.h>

#include "core/board/board_json.h"
#include "core/board/board_session.h"
#include "core/board/session_locks.h"
#include "core/settings/data_dir.h"
#include "core/settings/json_file.h"
#include "core/testing/log_capture.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"
#include "support/board_session.h"

namespace keltro::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ScopedEnv;
using test::TempDir;

// Records every event a sink receives.
class EventLog {
 public:
  // The callback captures this, so the log must stay at its address for as long as a copy of the
  // sink can be called. sink_ is declared last so that the mutex and the vector exist before it
  // and are destroyed after it.
  EventLog()
      : sink_(make_board_event_sink([this](BoardEvent event) {
          std::lock_guard lock(mutex_);
          events_.push_back(std::move(event));
        })) {}
  const BoardEventSink& sink() const { return sink_; }
  // Hands the events over and leaves the log empty. Events can carry board snapshots, so dropping
  // the result also lets those snapshots go.
  std::vector<BoardEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // Empties the log through take(). The views are returned after the events are destroyed, so they
  // need names that are not stored inside an event.
  std::vector<std::string_view> names() {
    std::vector<std::string_view> names;
    for (const auto& event : take()) names.push_back(board_event_name(event));
    return names;
  }

 private:
  std::mutex mutex_;
  std::vector<BoardEvent> events_;
  BoardEventSink sink_;
};

class BoardSessionTest : public ::testing::Test, protected test::TempDataFolder {
 protected:
  // The session takes the sending end and the fixture keeps the receiving one. receiver_ is
  // optional because the pair is made only here in the body, after the members are set up.
  BoardSessionTest() {
    auto [sender, receiver] = save_request_channel();
    session_ = session_new(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }

  // Takes raw text instead of a JSON value, so that a test can also write a library that does not
  // parse.
  void write_library(const std::string& text) {
    fs::create_directories(data_dir());
    test::write_text(library_file_path(), text);
  }
  std::uint64_t save_requests() { return receiver_->drain(); }

  // A loaded board: lists A and B; A holds a1 (1000, autoNext), a2 (2000),
  // a3 (3000); B holds b1.
  void load_sample() {
    // One real file serves all four cards, so a load finds every card's audio present.
    const std::string audio = (temp / "tone.wav").string();
    test::write_text(audio, "RIFF");
    json board = {
        {"columns", json::array({{{"id", "A"}, {"name", "Jingles"}}, {{"id", "B"}, {"name", "Beds"}}})},
        {"cards", json::array()}};
    auto add = [&](const char* id, const char* list, double position, bool auto_next) {
      json card = {{"id", id}, {"label", id}, {"column", list}, {"filePath", audio},
                   {"position", position}};
      // The key is left out instead of written as false, so b1 is loaded as a card that says
      // nothing about autoNext.
      if (auto_next) card["autoNext"] = true;
      board["cards"].push_back(card);
    };
    add("a1", "A", 1000, true);
    add("a2", "A", 2000, true);
    // a3 has autoNext although it is last in A: a test can then tell that the end of the list, not
    // a missing flag, stops the advance.
    add("a3", "A", 3000, true);
    add("b1", "B", 1000, false);
    write_library(board.dump());
    auto loaded = session_->load_session_board();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_FALSE(loaded->loadFailed) << *loaded->error;
    // Throws away whatever the load itself asked for, so that a test counts its own save requests
    // from zero.
    save_requests();
  }

  std::shared_ptr<BoardSession> session_;
  std::optional<SaveRequestReceiver> receiver_;
  EventLog events_;
};

// With no library file the answer is the default board of eight lists, and a save is requested for
// it. This is not a failure: no error is set and the library does not count as unreadable.
TEST_F(BoardSessionTest, FirstRunGivesTheDefaultBoardAndOneSave) {
  auto loaded = session_->load_session_board();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->board.columns.size(), 8u);
  EXPECT_EQ(loaded->board.columns[4].name, "Sweepers & Bumpers");
  EXPECT_FALSE(loaded->loadFailed);
  EXPECT_EQ(loaded->error, std::nullopt);
  EXPECT_FALSE(loaded->locked);
  EXPECT_TRUE(loaded->selection.empty());
  EXPECT_EQ(save_requests(), 1u);
  EXPECT_FALSE(session_->library_unreadable());
}

// There are three kinds of outcome. A file with no lists gives the default board and one save; a
// file that can be used, even if repair drops its lists, asks for no save; a file that cannot be
// parsed gives the default board with an error and no save, so nothing asks to write over it.
TEST_F(BoardSessionTest, LoadAnswersByWhatTheFileHolds) {
  struct Case {
    const char* what;
    std::string text;     // library.json; empty: board.json holds "{}" instead
    bool load_failed;
    const char* error;    // part of the error text
    // 8 means the default board was given, 1 means the list named in the file was.
    std::size_t lists;
    std::uint64_t saves;
  };
  const std::string list = R"({"id":"L","name":"Mine"})";
  // The NUL is added as a one-character std::string because a plain literal would end at it when
  // converted, and the junk behind it would never reach the file.
  const Case cases[] = {
      {"empty columns", R"({"columns":[]})", false, "", 8, 1},
      {"no columns", R"({"cards":[]})", false, "", 8, 1},
      {"an array", "[]", false, "", 8, 1},
      {"every list dropped in repair", R"({"columns":[{"id":"","name":"x"}]})", false, "", 8, 0},
      {"a usable board", R"({"columns":[)" + list + "]}", false, "", 1, 0},
      {"only board.json", "", false, "", 1, 0},
      {"not JSON", "{\"columns\": [", true, "parse ", 8, 0},
      {"text after the value", "{} {}", true, "parse ", 8, 0},
      {"a NUL byte after the value", R"({"columns":[)" + list + "]}" + std::string(1, '\0') + "junk", true,
       "a NUL byte, which JSON text cannot hold", 8, 0},
      {"card without position",
       R"({"columns":[)" + list + R"(],"cards":[{"id":"c","label":"c","column":"L","filePath":"/x"}]})",
       true, "missing field `position`", 8, 0},
      {"artist null",
       R"({"columns":[)" + list +
           R"(],"cards":[{"id":"c","label":"c","column":"L","filePath":"/x","artist":null,"position":1}]})",
       true, "invalid type: null, expected a string", 8, 0},
      {"deep nesting", std::string(5000, '[') + std::string(5000, ']'), true, "parse ", 8, 0},
  };
  // Every case has its own folder, channel and session. The unreadable flag stays set once a load
  // fails, so a shared session would carry it from a failing case into the next. ProgramData is
  // set before data_dir() is asked for the folder.
  for (const auto& c : cases) {
    TempDir dir;
    ScopedEnv env("ProgramData", dir.path().string());
    auto [sender, receiver] = save_request_channel();
    auto session = session_new(std::move(sender));
    fs::create_directories(data_dir());
    // An empty text means there is no library.json: the one list goes into board.json, and the
    // load must find it there without asking for a save.
    if (c.text.empty()) {
      test::write_text(board_file_path(), R"({"columns":[)" + list + "]}");
    } else {
      test::write_text(library_file_path(), c.text);
    }
    LogCapture logs;
    auto loaded = session->load_session_board();
    // An unreadable file is still a successful answer with loadFailed set inside it. The outer
    // error is for a load that could give no board, as with a poisoned board lock.
    ASSERT_TRUE(loaded) << c.what;
    EXPECT_EQ(loaded->loadFailed, c.load_failed) << c.what;
    EXPECT_EQ(session->library_unreadable(), c.load_failed) << c.what;
    EXPECT_EQ(loaded->board.columns.size(), c.lists) << c.what;
    EXPECT_EQ(receiver.drain(), c.saves) << c.what;
    if (c.load_failed) {
      ASSERT_TRUE(loaded->error) << c.what;
      EXPECT_NE(loaded->error->find(c.error), std::string::npos) << c.what << ": " << *loaded->error;
      EXPECT_TRUE(logs.contains(spdlog::level::err, "keltro_core::session",
                                "library unreadable: " + *loaded->error))
          << c.what;
      EXPECT_TRUE(loaded->board.cards.empty());
      EXPECT_EQ(loaded->board.columns[0].name, "Jingles");
    } else {
      // The message is built only when the check fails, which is when there is an error to
      // dereference.
      EXPECT_EQ(loaded->error, std::nullopt) << c.what << ": " << *loaded->error;
    }
  }
}

// A run killed while saving or backing up left its temporaries in the data
// folder and in the backup folder; the next load removes both, and keeps the
// backups themselves and what this process may be writing.
TEST_F(BoardSessionTest, LoadRemovesTheTemporariesOfAKilledRun) {
  // Gives a process id that was valid and is now dead. The child leaves by _exit so that it runs
  // none of the exit handlers it inherited, and the parent waits for it because an exited child
  // keeps its id until it is reaped.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child), own = std::to_string(::getpid());
  const fs::path backups = backup_folder_path();
  fs::create_directories(backups);
  // The same temporary name is used in both folders; only the process id in it separates a
  // leftover from a file this process may still be writing.
  const fs::path stale[] = {dir / ("library.json." + dead + ".tmp"), backups / ("library.json." + dead + ".tmp")};
  const fs::path kept[] = {backups / ("library.json." + own + ".tmp"),
                           backups / "library-2024-05-01T10-00-00-000Z.json"};
  for (const auto& path : stale) test::write_text(path, "half a copy");
  for (const auto& path : kept) test::write_text(path, "{}");

  ASSERT_TRUE(session_->load_session_board());
  for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(BoardSessionTest, UnreadableLibraryFolderIsReportedAndKept) {
  // A folder in the library's place exists but cannot be read as a file, so the error must begin
  // with "read " and not "parse ". The inner folder shows afterwards that nothing was cleared
  // away.
  fs::create_directories(library_file_path() / "inside");
  auto loaded = session_->load_session_board();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->loadFailed);
  EXPECT_NE(loaded->error->find("read "), std::string::npos) << *loaded->error;
  EXPECT_TRUE(session_->library_unreadable());
  EXPECT_TRUE(fs::is_directory(library_file_path() / "inside"));
  // A later load that reads the file leaves the flag set.
  fs::remove_all(library_file_path());
  write_library(R"({"columns":[{"id":"L","name":"Mine"}]})");
  loaded = session_->load_session_board();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->loadFailed);
  EXPECT_TRUE(session_->library_unreadable());
}

TEST_F(BoardSessionTest, ALinkToNothingOrAHugeFileIsUnreadableAndKept) {
  // A library on a drive that is not mounted, and a file far larger than any
  // board (sparse: it takes no disk).
  const fs::path target = temp / "unmounted" / "library.json";
  struct Case {
    const char* what;
    // A function, so that a case's file is made just before its own load; both cases use the same
    // path and cannot exist together.
    std::function<void()> make;
    std::string cause;
  };
  // A check that follows a dangling link finds no file, which could pass for a first run and give
  // a default board with a save. The load has to report the link instead.
  const Case cases[] = {
      {"dangling link", [&] { fs::create_symlink(target, library_file_path()); }, "symbolic link to a missing file"},
      {"huge file",
       [&] {
         test::write_text(library_file_path(), "{}");
         // One byte over the limit, so that the size check is what refuses the file; its text
         // alone would be valid JSON.
         fs::resize_file(library_file_path(), kMaxDataFileBytes + 1);
       },
       "larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    fs::create_directories(data_dir());
    c.make();
    auto loaded = session_->load_session_board();
    ASSERT_TRUE(loaded) << c.what;
    EXPECT_TRUE(loaded->loadFailed) << c.what;
    EXPECT_EQ(loaded->error, "read " + library_file_path().string() + ": " + c.cause) << c.what;
    EXPECT_TRUE(session_->library_unreadable()) << c.what;
    // The link test comes first because file_size follows links and throws on a dangling one.
    EXPECT_TRUE(fs::is_symlink(library_file_path()) || fs::file_size(library_file_path()) > kMaxDataFileBytes)
        << c.what << ": the file was replaced";
    fs::remove(library_file_path());
  }
}

TEST_F(BoardSessionTest, LoadMarksMissingFilesAndDropsOrphans) {
  const fs::path present = temp / "present.wav";
  test::write_text(present, "RIFF");
  fs::create_directories(temp / "a folder");
  json board = {{"columns", json::array({{{"id", "L"}, {"name", "Mine"}}})}, {"cards", json::array()}};
  // The exists argument is what the file claims, and the calls below pass the opposite of the
  // truth for the three cards that stay, so a right answer can come only from looking at the disk.
  auto add = [&](const char* id, const char* list, const fs::path& file, json exists) {
    board["cards"].push_back({{"id", id}, {"label", id}, {"column", list},
                              {"filePath", file.string()}, {"position", 1}, {"exists", exists}});
  };
  add("here", "L", present, false);
  add("deleted", "L", temp / "deleted.wav", true);
  // A folder at the card's path counts as a missing file, which makes two in the warning: this one
  // and the deleted one.
  add("folder", "L", temp / "a folder", true);
  add("orphan", "gone", present, true);
  write_library(board.dump());

  LogCapture logs;
  auto loaded = session_->load_session_board();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->board.cards.size(), 3u);
  EXPECT_EQ(loaded->board.cards[0].exists, true);
  EXPECT_EQ(loaded->board.cards[1].exists, false);
  EXPECT_EQ(loaded->board.cards[2].exists, false);
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "keltro_core::session",
                            "2 cart(s) reference a file that no longer exists"));
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "keltro_core::session",
                            "dropped 1 cart(s) naming a list that does not exist"));
  // Neither the corrected exists marks nor the dropped orphan is a reason to save: both are worked
  // out again at the next load.
  EXPECT_EQ(save_requests(), 0u);
}

TEST_F(BoardSessionTest, EditsReportAndSaveOnlyWhenTheyTakeEffect) {
  load_sample();
  Card card;
  card.column = "B";
  card.label = "New";
  card.filePath = "/x.wav";
  auto inserted = session_->apply_board_op(board_op::InsertCard{card, std::nullopt}, events_.sink());
  ASSERT_TRUE(inserted);
  EXPECT_TRUE(inserted->ok);
  ASSERT_TRUE(inserted->id);
  EXPECT_EQ(inserted->id->size(), 36u);
  EXPECT_EQ(inserted->board().cards.back().id, *inserted->id);
  // B held only b1 at 1000, so a card inserted without a place goes 1000 after it.
  EXPECT_EQ(inserted->board().cards.back().position, 2000.0);
  EXPECT_EQ(inserted->moved, 0u);
  EXPECT_EQ(save_requests(), 1u);
  auto reported = events_.take();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(std::get<board_event::Board>(reported[0]).board(), inserted->board());
  EXPECT_EQ(std::get<board_event::Selection>(reported[1]).selection, inserted->selection);

  // An unknown list makes the edit a refusal, not an error: the answer still carries the unchanged
  // board and selection, but there is no save and no event.
  card.column = "nope";
  auto refused = session_->apply_board_op(board_op::InsertCard{card, std::nullopt}, events_.sink());
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->id, std::nullopt);
  EXPECT_EQ(refused->board(), inserted->board());
  // Nothing has been armed yet, so each list shows its first card by position.
  EXPECT_EQ(refused->selection, (Selection{{"A", "a1"}, {"B", "b1"}}));
  EXPECT_EQ(save_requests(), 0u);
  EXPECT_TRUE(events_.take().empty());

  // The same count still takes effect; a locked board is still edited.
  EXPECT_TRUE(session_->set_board_locked(true, events_.sink()));
  EXPECT_EQ(events_.names(), (std::vector<std::string_view>{"locked"}));
  auto same = session_->apply_board_op(board_op::SetColumnCount{2}, events_.sink());
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->ok);
  EXPECT_EQ(same->moved, 0u);
  EXPECT_EQ(save_requests(), 1u);
  EXPECT_EQ(events_.names(), (std::vector<std::string_view>{"board", "selection"}));
  auto shrink = session_->apply_board_op(board_op::SetColumnCount{1}, events_.sink());
  ASSERT_TRUE(shrink);
  // B goes away, and its two cards, b1 and the one inserted above, are the ones moved.
  EXPECT_EQ(shrink->moved, 2u);

  // Removing the armed card arms the list's first card by position.
  ASSERT_TRUE(session_->arm_selection("A", "a2", false, events_.sink())->ok);
  auto removed = session_->apply_board_op(board_op::RemoveCard{"a2"}, events_.sink());
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->selection.at("A"), "a1");
}

// An edit's answer and its "board" event share one snapshot. A snapshot
// somebody still holds never changes: the next edit changes a copy. Once it
// is let go, the edit after changes the board in place.
TEST_F(BoardSessionTest, HeldSnapshotsNeverChangeAndFreeOnesAreEditedInPlace) {
  load_sample();
  auto renamed = session_->apply_board_op(board_op::RenameColumn{"A", "First"}, events_.sink());
  ASSERT_TRUE(renamed);
  auto reported = events_.take();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(std::get<board_event::Board>(reported[0]).snapshot, renamed->snapshot);
  // The reported event holds the snapshot too. Once it is cleared, renamed is the test's only
  // holder.
  reported.clear();

  // A plain pointer compares identity without keeping the snapshot alive or making it count as
  // held.
  const BoardSnapshot* held = renamed->snapshot.get();
  auto tagged = session_->apply_board_op(board_op::UpdateCardTags{"a2", "Tagged", "Artist"}, events_.sink());
  auto moved = session_->apply_board_op(board_op::MoveCard{"a1", "B", std::nullopt}, events_.sink());
  ASSERT_TRUE(tagged && moved);
  EXPECT_NE(tagged->snapshot.get(), held);
  EXPECT_EQ(renamed->board().columns[0].name, "First");
  EXPECT_EQ(renamed->board().cards[1].label, "a2");
  EXPECT_EQ(renamed->board().cards[0].column, "A");
  EXPECT_EQ(tagged->board().cards[1].label, "Tagged");
  EXPECT_EQ(tagged->board().cards[0].column, "A");
  EXPECT_EQ(moved->board().cards[0].column, "B");
  // With a1 gone, the first card of A is a2. In B, a1 goes behind b1, so b1 stays selected.
  EXPECT_EQ(moved->selection, (Selection{{"A", "a2"}, {"B", "b1"}}));

  const BoardSnapshot* latest = moved->snapshot.get();
  // Every holder has to let go before the next edit: the three answers here and the events still
  // in the log. One that is left would make the edit change a copy, and the pointer check below
  // would fail.
  renamed = {};
  tagged = {};
  moved = {};
  events_.take();
  auto again = session_->apply_board_op(board_op::RenameColumn{"B", "Second"}, events_.sink());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->snapshot.get(), latest);
  EXPECT_EQ(again->board().columns[1].name, "Second");
  EXPECT_EQ(again->selection, (Selection{{"A", "a2"}, {"B", "b1"}}));
  EXPECT_EQ(keltro::test::board_copy(*session_)->columns[1].name, "Second");
}

TEST_F(BoardSessionTest, ArmingRespectsCardsOnAir) {
  load_sample();
  // a1 is both on air and selected in A, so moving A's selection away from it needs the force
  // argument.
  session_->mark_card_playing("a1");
  EXPECT_TRUE(session_->is_card_playing("a1"));

  auto refused = session_->arm_selection("A", "a2", false, events_.sink());
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->selection.at("A"), "a1");
  EXPECT_TRUE(events_.take().empty());

  auto forced = session_->arm_selection("A", "a2", true, events_.sink());
  ASSERT_TRUE(forced);
  EXPECT_TRUE(forced->ok);
  EXPECT_EQ(forced->selection.at("A"), "a2");
  EXPECT_EQ(events_.names(), (std::vector<std::string_view>{"selection"}));

  // A now points at a2 while a1 is still on air. Going back to the card on air is allowed without
  // force.
  auto itself = session_->arm_selection("A", "a1", false, events_.sink());
  ASSERT_TRUE(itself);
  EXPECT_TRUE(itself->ok);

  // Force overrides only the on-air check: a1 is not in B, so it cannot be armed there.
  auto elsewhere = session_->arm_selection("B", "a1", true, events_.sink());
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(elsewhere->ok);
}

TEST_F(BoardSessionTest, StoppedAutoNextCardArmsTheNextOne) {
  load_sample();
  // Never reported playing: nothing happens.
  session_->mark_card_stopped("a1", events_.sink());
  EXPECT_TRUE(events_.take().empty());

  session_->mark_card_playing("a1");
  // Playing is a state, not a count: after two reports a single stop ends it and advances the
  // selection once, from a1 to a2.
  session_->mark_card_playing("a1");
  session_->mark_card_stopped("a1", events_.sink());
  auto reported = events_.take();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(std::get<board_event::Selection>(reported[0]).selection.at("A"), "a2");
  EXPECT_FALSE(session_->is_card_playing("a1"));
  session_->mark_card_stopped("a1", events_.sink());  // repeated report
  EXPECT_TRUE(events_.take().empty());

  session_->mark_card_playing("a3");  // the last card: no wrap
  session_->mark_card_stopped("a3", events_.sink());
  EXPECT_TRUE(events_.take().empty());
  session_->mark_card_playing("b1");  // no autoNext
  session_->mark_card_stopped("b1", events_.sink());
  EXPECT_TRUE(events_.take().empty());
  EXPECT_EQ(session_->current_selection().at("A"), "a2");

  auto advanced = session_->advance_selection("a2", events_.sink());
  ASSERT_TRUE(advanced);
  EXPECT_EQ(advanced->at("A"), "a3");
  EXPECT_EQ(events_.names(), (std::vector<std::string_view>{"selection"}));
  // b1 is the only card in B, so nothing moves and no event is sent, yet the answer is still the
  // whole selection, with A at a3.
  advanced = session_->advance_selection("b1", events_.sink());
  ASSERT_TRUE(advanced);
  EXPECT_EQ(advanced->at("A"), "a3");
  EXPECT_TRUE(events_.take().empty());
}

// Without a load there are no lists: edits and arming that name one are refused with ok false,
// while setting the count to 3 builds three lists from nothing.
TEST_F(BoardSessionTest, BeforeTheFirstLoadTheBoardIsEmpty) {
  auto renamed = session_->apply_board_op(board_op::RenameColumn{"A", "x"}, events_.sink());
  ASSERT_TRUE(renamed);
  EXPECT_FALSE(renamed->ok);
  EXPECT_FALSE(session_->arm_selection("A", "a1", true, events_.sink())->ok);
  auto grown = session_->apply_board_op(board_op::SetColumnCount{3}, events_.sink());
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->board().columns.size(), 3u);
}

TEST_F(BoardSessionTest, PoisonedLocksGiveTheirTexts) {
  load_sample();
  // A poisoned lock stays poisoned, so the stages add up: first the selection lock, then playing,
  // then board.
  SessionLocks::selection(*session_).poison();
  auto arm = session_->arm_selection("A", "a2", false, events_.sink());
  ASSERT_FALSE(arm);
  EXPECT_EQ(arm.error(), "selection lock poisoned");
  EXPECT_EQ(session_->advance_selection("a1", events_.sink()).error(), "selection lock poisoned");
  // This call has no way to return an error, so a poisoned lock reads as an empty selection.
  EXPECT_TRUE(session_->current_selection().empty());
  auto edit = session_->apply_board_op(board_op::RenameColumn{"A", "x"}, events_.sink());
  ASSERT_TRUE(edit);  // the edit needs only the board lock
  EXPECT_TRUE(edit->selection.empty());

  SessionLocks::playing(*session_).poison();
  // The playing calls report no error either: the mark is lost, and every card reads as not on
  // air.
  session_->mark_card_playing("a1");
  EXPECT_FALSE(session_->is_card_playing("a1"));
  EXPECT_TRUE(keltro::test::cards_on_air(*session_).empty());
  session_->mark_card_stopped("a1", events_.sink());

  SessionLocks::board(*session_).poison();
  // Clears the events of the rename that went through, so that the last check covers only the
  // calls made with the board lock poisoned.
  events_.take();
  auto refused = session_->apply_board_op(board_op::RenameColumn{"A", "y"}, events_.sink());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "board lock poisoned");
  EXPECT_EQ(session_->load_session_board().error(), "board lock poisoned");
  EXPECT_EQ(keltro::test::board_copy(*session_).error(), "board lock poisoned");
  // The selection lock is poisoned as well, but the board lock's text is the one given.
  EXPECT_EQ(session_->arm_selection("A", "a2", false, events_.sink()).error(),
            "board lock poisoned");
  EXPECT_TRUE(events_.take().empty());
  EXPECT_EQ(save_requests(), 1u);  // only the rename that went through
}

TEST_F(BoardSessionTest, SinkFailuresNeverFailTheOperation) {
  load_sample();
  // By the time the sink throws, the edit has been made, so the exception must stop inside the
  // session and the answer must still say ok. A null sink is accepted too, as the lock call shows.
  auto throwing = make_board_event_sink([](BoardEvent) { throw std::runtime_error("emit"); });
  auto edit = session_->apply_board_op(board_op::RenameColumn{"A", "x"}, throwing);
  ASSERT_TRUE(edit);
  EXPECT_TRUE(edit->ok);
  EXPECT_TRUE(session_->set_board_locked(true, nullptr));
  EXPECT_TRUE(session_->locked());
}

}  // namespace
}  // namespace keltro::core
