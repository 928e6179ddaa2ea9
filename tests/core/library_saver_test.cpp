/*
 * Runs the library saver on a real thread against a real session and data folder. An edit or a
 * first load posts a save request to the channel; the saver waits for a quiet period and then
 * writes library.json, while a flush waits for the pending write without sitting out that period.
 * The tests judge the result by reading the file back, counting "saved" log lines and collecting
 * failure events. A saver has to be started before a test can expect a flush to succeed. The final
 * test lets several threads work on the session at once and compares the file with the last board.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "core/board/board_json.h"
#include "core/board/board_session.h"
#include "core/board/session_locks.h"
#include "core/settings/data_dir.h"
#include "core/settings/json_file.h"
#include "core/board/library_saver.h"
#include "core/testing/log_capture.h"
#include "core/testing/write_gate.h"
#include "support/data_folder.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace keltro::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

using test::eventually;

// The board as library.json holds it now, or none.
std::optional<Board> board_on_disk() {
  auto read = read_json_file(library_file_path());
  if (!read || !*read) return std::nullopt;
  auto board = board_from_value(**read);
  if (!board) return std::nullopt;
  return board->board;
}

// Gives an empty string when there is no readable board or no list, so a polling test sees a
// mismatch and tries again.
std::string first_name_on_disk() {
  auto board = board_on_disk();
  return board && !board->columns.empty() ? board->columns[0].name : std::string();
}

// A session with its saver thread running; the channel is closed and the
// thread joined at the end.
class LibrarySaverTest : public ::testing::Test, protected test::TempDataFolder {
 protected:
  // The sender is copied before the other one is moved into the session. The copy lets the fixture
  // end the channel while the session lives on. Members are initialised in declaration order, so
  // channel_ must stay declared ahead of sender_.
  LibrarySaverTest() : channel_(save_request_channel()), sender_(channel_.first) {
    session_ = session_new(std::move(channel_.first));
    sink_ = make_board_event_sink([this](BoardEvent event) {
      if (auto* failed = std::get_if<board_event::LibrarySaveFailed>(&event)) {
        // Failure events can arrive on the saver's thread while the test reads the list, hence the
        // lock.
        std::lock_guard lock(mutex_);
        failures_.push_back(failed->error);
      }
    });
  }
  ~LibrarySaverTest() override {
    // The channel has to be closed first: the loop ends only with its channel, so joining before
    // that would wait forever. A test without a thread, or one that has joined already, skips the
    // join.
    sender_.close();
    if (saver_.joinable()) saver_.join();
  }

  void start_saver() {
    // Moves the receiver away, so it can be called once per test.
    saver_ = std::thread(library_saver_loop, std::move(channel_.second), session_, sink_);
  }
  // Loads the first-run board and lets the saver write it.
  Result<BoardLoadResult> load() {
    auto loaded = session_->load_session_board();
    // Remembered for rename_first(), which therefore needs a load() before it.
    if (loaded) first_id_ = loaded->board.columns.at(0).id;
    return loaded;
  }
  void load_and_settle() {
    ASSERT_TRUE(load());
    // Waits for the first-run write, so that it cannot mix with the writes a test is about to
    // provoke.
    ASSERT_TRUE(session_->flush_library_save(5s));
    ASSERT_TRUE(fs::is_regular_file(library_file_path()));
  }
  void rename_first(const std::string& name) {
    auto renamed = session_->apply_board_op(
        board_op::RenameColumn{first_id_, name}, sink_);
    ASSERT_TRUE(renamed && renamed->ok);
  }
  std::size_t saves() const {
    // Counts writes by their log line; logs_.clear() starts the count again.
    return logs_.count("saved " + library_file_path().string());
  }
  std::vector<std::string> failures() {
    // Returns a copy made under the lock, so the caller can go through it freely.
    std::lock_guard lock(mutex_);
    return failures_;
  }

  // Declared first, so the capture begins before the session exists and outlives it.
  LogCapture logs_;
  std::pair<SaveRequestSender, SaveRequestReceiver> channel_;
  SaveRequestSender sender_;
  std::shared_ptr<BoardSession> session_;
  BoardEventSink sink_;
  std::thread saver_;
  std::mutex mutex_;
  std::vector<std::string> failures_;
  std::string first_id_;
};

TEST_F(LibrarySaverTest, BurstOfEditsIsOneWriteAfterTheQuietPeriod) {
  start_saver();
  load_and_settle();
  logs_.clear();

  Steady::time_point last_edit;
  std::chrono::nanoseconds widest_gap{0};
  for (int i = 0; i < 10; ++i) {
    const auto now = Steady::now();
    // Measures the longest pause between two edits. On a stalled machine it can outgrow the quiet
    // period, and the saver is then right to write more than once.
    if (i > 0) widest_gap = std::max(widest_gap, now - last_edit);
    rename_first("Name " + std::to_string(i));
    last_edit = Steady::now();
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(eventually([] { return first_name_on_disk() == "Name 9"; }));
  const auto written = Steady::now();
  EXPECT_GE(written - last_edit, kLibrarySaveQuietPeriod);
  // Leaves time for a surplus second write to show up before the count is taken.
  std::this_thread::sleep_for(600ms);
  if (widest_gap < 250ms) {
    EXPECT_EQ(saves(), 1u);
  } else {
    EXPECT_GE(saves(), 1u) << "edits were delayed; the burst was split";
  }
}

TEST_F(LibrarySaverTest, FlushWritesAPendingEditAtOnce) {
  start_saver();
  load_and_settle();
  EXPECT_TRUE(session_->flush_library_save(2s));  // nothing pending
  rename_first("Renamed just before closing");
  // True means the write is done, so the file is read at once, without polling.
  ASSERT_TRUE(session_->flush_library_save(2s));
  EXPECT_EQ(first_name_on_disk(), "Renamed just before closing");
}

TEST_F(LibrarySaverTest, LoadRightAfterAnEditKeepsTheEdit) {
  start_saver();
  load_and_settle();
  rename_first("Renamed within the quiet period");
  // No flush comes before this load. Reading the file as it stood would bring back the old name,
  // so the pending edit must reach the disk as part of loading.
  auto reloaded = load();
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(reloaded->board.columns.at(0).name, "Renamed within the quiet period");
  EXPECT_EQ(first_name_on_disk(), "Renamed within the quiet period");
}

// With no thread started, the request stays in the channel. The flush has to give up with false,
// but not before its time is over.
TEST_F(LibrarySaverTest, FlushIsBoundedWithoutASaver) {
  ASSERT_TRUE(session_->load_session_board());  // posts a request nobody takes
  const auto start = Steady::now();
  EXPECT_FALSE(session_->flush_library_save(100ms));
  EXPECT_GE(Steady::now() - start, 100ms);
}

TEST_F(LibrarySaverTest, UnreadableLibraryIsNeverOverwritten) {
  fs::create_directories(data_dir());
  test::write_text(library_file_path(), "{ damaged");
  start_saver();
  auto loaded = load();
  // Loading damaged text succeeds with loadFailed set, and the session still offers a board that
  // can be edited.
  ASSERT_TRUE(loaded && loaded->loadFailed);
  rename_first("Edited in memory");
  // The flush reports success although nothing is written, because saving is held back for such a
  // library.
  ASSERT_TRUE(session_->flush_library_save(2s));
  EXPECT_EQ(test::read_text(library_file_path()), "{ damaged");
  EXPECT_EQ(saves(), 0u);
  EXPECT_TRUE(failures().empty());
}

TEST_F(LibrarySaverTest, FailuresAreReportedOncePerRun) {
  start_saver();
  load_and_settle();
  auto block = [] {
    fs::remove_all(library_file_path());
    // A folder at the file's path makes the final rename of a save fail.
    fs::create_directories(library_file_path() / "occupied");
  };
  auto attempt = [&](const std::string& name) {
    rename_first(name);
    // Flushing after each rename gives each its own write attempt; otherwise the quiet period
    // would merge them. The flush returns true even when the write failed.
    ASSERT_TRUE(session_->flush_library_save(5s));
  };
  block();
  attempt("1");
  attempt("2");
  attempt("3");
  // Frees the path, so save 4 succeeds and ends the run of failures.
  fs::remove_all(library_file_path());
  attempt("4");
  EXPECT_EQ(first_name_on_disk(), "4");
  block();
  attempt("5");

  auto reported = failures();
  // Saves 1 to 3 form one run with one event, and save 5 starts a second run.
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_NE(reported[0].find("rename to " + library_file_path().string()), std::string::npos)
      << reported[0];
  std::size_t warnings = 0;
  for (const auto& record : logs_.records()) {
    if (record.level == spdlog::level::warn && record.target == "keltro_core::session" &&
        record.message.starts_with("library save failed: rename to ")) {
      ++warnings;
    }
  }
  // The log, unlike the events, gets a warning for each failed attempt: 1, 2, 3 and 5.
  EXPECT_EQ(warnings, 4u);
}

TEST_F(LibrarySaverTest, EditDuringAWriteGivesASecondWrite) {
  start_saver();
  load_and_settle();
  logs_.clear();
  {
    // The first write is held on the disk while the second edit comes.
    WriteGate gate("library.json");
    rename_first("first");
    ASSERT_TRUE(gate.wait_until_held());
    // This edit comes too late for the write being held. The gate opens at the end of the scope,
    // and the saver must then notice the newer request and write again.
    rename_first("second");
  }
  ASSERT_TRUE(eventually([&] { return saves() == 2; }));
  EXPECT_EQ(first_name_on_disk(), "second");
}

TEST_F(LibrarySaverTest, DetachedSaverWritesTheFirstRunBoard) {
  // The receiver goes to the detached saver and saver_ stays empty, so the destructor only closes
  // the channel.
  ASSERT_TRUE(spawn_library_saver(std::move(channel_.second), session_, sink_));
  auto loaded = load();
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(session_->flush_library_save(5s));
  auto on_disk = board_on_disk();
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, loaded->board);
}

TEST_F(LibrarySaverTest, ChannelEndStopsTheLoopAfterItsLastSave) {
  start_saver();
  ASSERT_TRUE(session_->load_session_board());
  // Closed straight after the load, while the first save may still be waiting out its quiet
  // period. The loop must write it before it ends, and the join makes sure that has happened.
  sender_.close();
  saver_.join();
  EXPECT_TRUE(board_on_disk().has_value());
}

// Several threads edit, arm, play and stop while the saver writes; the file
// then holds exactly the final board.
using BoardSessionConcurrency = LibrarySaverTest;

TEST_F(BoardSessionConcurrency, EditsArmingAndPlayoutWhileTheSaverWrites) {
  start_saver();
  ASSERT_TRUE(session_->load_session_board());
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> events{0};
  // Called from all the threads below, so the counter is atomic.
  auto counting = make_board_event_sink([&](BoardEvent) { ++events; });

  // Picks from a snapshot of the selection. Another thread may change the board before the pair is
  // used, so the calls made with it have to cope with an outdated card.
  auto random_selected = [&](std::mt19937& random) -> std::optional<std::pair<std::string, std::string>> {
    auto selection = session_->current_selection();
    if (selection.empty()) return std::nullopt;
    auto it = selection.begin();
    std::advance(it, random() % selection.size());
    return *it;
  };

  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // editor
    // The fixed seed repeats this thread's choices from run to run, though not how the threads
    // interleave.
    std::mt19937 random(1);
    for (std::uint64_t round = 1; !stop; ++round) {
      // Pauses let quiet periods end, so the saver writes while edits go on.
      if (round % 300 == 0) std::this_thread::sleep_for(kLibrarySaveQuietPeriod + 100ms);
      // Used mainly to get hold of the current board. The references below point into this result,
      // so it must live to the end of the round.
      auto board = session_->apply_board_op(board_op::ResetColumnColors{}, counting);
      if (!board) continue;
      const auto& columns = board->board().columns;
      const auto& cards = board->board().cards;
      const std::string list = columns[random() % columns.size()].id;
      // Two of seven cases insert and one removes, and removal waits for more than 150 cards, so
      // the saver gets a board of some size to write.
      switch (random() % 7) {
        case 0:
        case 1: {
          Card card;
          card.column = list;
          card.label = "cart";
          card.filePath = "/audio/cart.wav";
          card.autoNext = random() % 2 == 0 ? std::optional<bool>(true) : std::nullopt;
          std::optional<std::string> before;
          if (!cards.empty()) before = cards[random() % cards.size()].id;
          EXPECT_TRUE(session_->apply_board_op(board_op::InsertCard{card, before}, counting));
          break;
        }
        case 2:
          if (!cards.empty()) {
            EXPECT_TRUE(session_->apply_board_op(
                board_op::MoveCard{cards[random() % cards.size()].id, list, std::nullopt}, counting));
          }
          break;
        case 3:
          if (cards.size() > 150) {
            EXPECT_TRUE(
                session_->apply_board_op(board_op::RemoveCard{cards[random() % cards.size()].id}, counting));
          }
          break;
        case 4:
          EXPECT_TRUE(
              session_->apply_board_op(board_op::RenameColumn{list, "n" + std::to_string(random())}, counting));
          break;
        case 5:
          // Gives 4 to 12 lists, so cards lose and gain lists while others are armed or playing.
          EXPECT_TRUE(session_->apply_board_op(board_op::SetColumnCount{4 + random() % 9}, counting));
          break;
        default:
          if (!cards.empty()) {
            EXPECT_TRUE(session_->apply_board_op(
                board_op::SetCardAutoNext{cards[random() % cards.size()].id, random() % 2 == 0},
                counting));
          }
      }
    }
  });
  threads.emplace_back([&] {  // arming, by hand and by the remote control
    std::mt19937 random(2);
    while (!stop) {
      if (auto armed = random_selected(random)) {
        EXPECT_TRUE(session_->arm_selection(armed->first, armed->second, random() % 2 == 0, counting));
        EXPECT_TRUE(session_->advance_selection(armed->second, counting));
      }
    }
  });
  threads.emplace_back([&] {  // the status pump: cards on air and their ends
    std::mt19937 random(3);
    while (!stop) {
      if (auto armed = random_selected(random)) {
        session_->mark_card_playing(armed->second);
        session_->is_card_playing(armed->second);
        // Keeps the card marked as playing for a moment, so edits and arming can fall in between.
        std::this_thread::sleep_for(1ms);
        session_->mark_card_stopped(armed->second, counting);
      }
    }
  });
  std::this_thread::sleep_for(10s);
  stop = true;
  // The threads test the flag only between rounds, so a join may first wait out the editor's
  // pause.
  for (auto& thread : threads) thread.join();

  // Fetches the final board: the other threads have ended and no edit follows, so the file must
  // match it exactly.
  auto last = session_->apply_board_op(board_op::RenameColumn{"none", "x"}, counting);
  ASSERT_TRUE(last);
  EXPECT_TRUE(session_->flush_library_save(5s));
  auto on_disk = board_on_disk();
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, last->board());
  EXPECT_GT(events.load(), 0u);
  // A single write could come from the closing flush alone; more than one shows that the saver
  // also wrote earlier.
  EXPECT_GT(saves(), 1u);
}

}  // namespace
}  // namespace keltro::core
