// Library replacement: card preparation, the store step with its backup.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "core/board/board_json.h"
#include "core/board/board_session.h"
#include "core/testing/log_capture.h"
#include "core/board/save_requests.h"
#include "core/settings/data_dir.h"
#include "core/settings/json_file.h"
#include "playout/library_replace.h"
#include "support/audio_tools.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"
#include "support/board_value.h"
#include "support/board_session.h"

namespace keltro::playout {
namespace {

namespace fs = std::filesystem;
using core::CheckedCard;
using core::CheckedColumn;
using core::CheckedLibrary;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The id stays unset, and a missing label or length means that the audio file has to be read for
// it. Positions grow with the index: 0 gives 1000, 3 gives 4000.
CheckedCard checked_card(std::size_t index, const fs::path& file, std::optional<std::string> label = std::nullopt,
                         std::optional<std::uint64_t> duration = std::nullopt) {
  CheckedCard card;
  card.index = index;
  card.column = "c0";
  card.file_path = file.string();
  card.label = std::move(label);
  card.duration_ms = duration;
  card.position = 1000.0 * static_cast<double>(index + 1);
  return card;
}

CheckedLibrary one_list() {
  CheckedLibrary library;
  // The false of the second list comes out of the resolve step as no value at all, while the true
  // of the first one is kept.
  library.columns = {{"c0", "Jingles", "#0d47a1", true}, {"c1", "Beds", std::nullopt, false}};
  return library;
}

// The five cards fail at different stages: one file cannot be opened, three paths are a pipe or a
// folder, and one is a regular file that holds no audio. All five are left out with a reason, in
// the order of the input, and the import as such still succeeds.
TEST(ResolveLibraryCards, UnusableFilesAreSkippedWithTheirReason) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::write_text(dir / "notes.mp3", "plain text, no audio");
  CheckedLibrary library = one_list();
  library.cards = {checked_card(0, dir / "missing.mp3", "Label", 1500),
                   checked_card(1, fifo),  // a FIFO without a writer must not block the import
                   checked_card(2, fifo, "Label", 1500),
                   checked_card(3, dir.path(), "Label", 1500),
                   checked_card(4, dir / "notes.mp3")};
  // One card gets an id so that both forms show up in the JSON: the given text for this one, null
  // for the next.
  library.cards[0].id = "given";
  auto resolved = resolve_library_cards(library);
  EXPECT_TRUE(resolved.cards.empty());
  EXPECT_EQ(resolved.filledFromFile, 0u);
  ASSERT_EQ(resolved.skipped.size(), 5u);
  EXPECT_EQ(resolved.skipped[0], (core::SkippedCard{0, "given", "c0", (dir / "missing.mp3").string(),
                                                    "cannot open the file: No such file or directory"}));
  EXPECT_EQ(resolved.skipped[1].reason, "not a file");
  EXPECT_EQ(resolved.skipped[2].reason, "not a file");
  EXPECT_EQ(resolved.skipped[3].reason, "not a file");
  // This is the one that gets as far as the audio reader, because it is a regular file and lacks
  // label and length. The text after the prefix comes from the reader, so it is not compared.
  EXPECT_TRUE(resolved.skipped[4].reason.starts_with("not a readable audio file: ")) << resolved.skipped[4].reason;
  // Every list stays, also when all its cards were skipped.
  EXPECT_THAT(resolved.columns, ElementsAre(core::Column{"c0", "Jingles", "#0d47a1", true},
                                            core::Column{"c1", "Beds", std::nullopt, std::nullopt}));

  auto json = skipped_cards_json(resolved.skipped);
  EXPECT_EQ(json[0], nlohmann::json::parse(R"({"index": 0, "id": "given", "column": "c0", "filePath": ")" +
                                           (dir / "missing.mp3").string() +
                                           R"(", "reason": "cannot open the file: No such file or directory"})"));
  EXPECT_TRUE(json[1]["id"].is_null());
}

// The file is no audio at all, yet the card is accepted: with label and length given, it is enough
// that the file exists. The label keeps its outer blanks, as it is taken over and not read from a
// tag, and the artist stays empty.
TEST(ResolveLibraryCards, GivenLabelAndLengthSkipTheAudioFile) {
  test::TempDir dir;
  test::write_text(dir / "notes.mp3", "plain text, no audio");
  CheckedLibrary library = one_list();
  library.cards = {checked_card(0, dir / "notes.mp3", " Label ", 1500)};
  library.cards[0].auto_next = true;
  auto resolved = resolve_library_cards(library);
  ASSERT_EQ(resolved.cards.size(), 1u);
  const core::Card& card = resolved.cards[0];
  EXPECT_EQ(card.label, " Label ");
  EXPECT_EQ(card.artist, "");
  EXPECT_EQ(card.durationMs, 1500u);
  EXPECT_EQ(card.exists, true);
  EXPECT_EQ(card.autoNext, true);
  EXPECT_EQ(card.position, 1000.0);
  EXPECT_EQ(resolved.filledFromFile, 0u);
}

TEST(ResolveLibraryCards, MissingLabelOrLengthIsReadFromTheAudioFile) {
  test::TempDir dir;
  const fs::path plain = dir / "jingle.final.wav";
  // A name with two dots: the label drops the last ending alone and becomes jingle.final.
  test::write_tone_wav(plain, {.seconds = 1.0});
  const fs::path tagged = dir / "ident.mp3";
  // Both tags carry blanks around their text. Unlike a given label, text read from a tag is
  // trimmed, so the cards get "Morning Ident" and "Voice".
  test::make_audio_file(tagged, "mp3", {"-metadata", "title=  Morning Ident ", "-metadata", "artist= Voice "});

  CheckedLibrary library = one_list();
  library.cards = {checked_card(0, plain),                            // label from the file name
                   checked_card(1, tagged),                           // label and artist from the tags
                   checked_card(2, plain, "Kept", std::nullopt),      // only the length is read
                   checked_card(3, tagged, std::nullopt, 4242)};      // only the label is read
  // An empty artist counts as given and keeps the tag out, while an unset one lets the tag in.
  // Cards 1 and 3 use the same file and differ in just this way.
  library.cards[1].artist = "";                                       // a given artist stays, even blank
  library.cards[3].artist = std::nullopt;
  auto resolved = resolve_library_cards(library);
  ASSERT_EQ(resolved.cards.size(), 4u) << (resolved.skipped.empty() ? "" : resolved.skipped[0].reason);
  // A card counts once as soon as anything is read for it, so card 2 with its missing length and
  // card 3 with its missing label both count.
  EXPECT_EQ(resolved.filledFromFile, 4u);
  EXPECT_EQ(resolved.cards[0].label, "jingle.final");
  // The length of the WAV is expected exactly. The MP3 below gets 60 ms of room, since its audio
  // is coded in whole frames.
  EXPECT_EQ(resolved.cards[0].durationMs, 1000u);
  EXPECT_EQ(resolved.cards[1].label, "Morning Ident");
  EXPECT_EQ(resolved.cards[1].artist, "");
  EXPECT_NEAR(static_cast<double>(resolved.cards[1].durationMs), 1000.0, 60.0);
  EXPECT_EQ(resolved.cards[2].label, "Kept");
  EXPECT_EQ(resolved.cards[3].label, "Morning Ident");
  EXPECT_EQ(resolved.cards[3].artist, "Voice");
  // The given length stays although the file was opened for its label and really lasts about a
  // second.
  EXPECT_EQ(resolved.cards[3].durationMs, 4242u);
}

// The four cards share one file, label and length, so nothing but the id tells them apart. Given
// ids are kept, and the made ones must differ from these and from each other.
TEST(ResolveLibraryCards, CardsWithoutIdsGetFreshUniqueOnes) {
  test::TempDir dir;
  test::write_text(dir / "a.mp3", "x");
  CheckedLibrary library = one_list();
  for (std::size_t i = 0; i < 4; ++i) library.cards.push_back(checked_card(i, dir / "a.mp3", "L", 10));
  library.cards[1].id = "kept-1";
  library.cards[3].id = "kept-3";
  auto resolved = resolve_library_cards(library);
  ASSERT_EQ(resolved.cards.size(), 4u);
  EXPECT_EQ(resolved.cards[1].id, "kept-1");
  EXPECT_EQ(resolved.cards[3].id, "kept-3");
  std::set<std::string> ids;
  for (const auto& card : resolved.cards) ids.insert(card.id);
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(resolved.cards[0].id.size(), 36u);
}

TEST(StoreLibraryWithBackup, WritesTheLibraryAndAnswersTheBackupPath) {
  test::TempDir dir;
  // The data folder is redirected before the first store, as the store step and the path functions
  // take it from the environment; without this the test would reach outside its own folder.
  test::ScopedEnv data("ProgramData", dir.path().string());
  core::Board board;
  board.columns = {{"c0", "Jingles", std::nullopt, std::nullopt}};

  // With no earlier library.json there is nothing to save: the call succeeds with an empty
  // optional and does not even create the backup folder.
  auto first = store_library_with_backup(board);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, std::nullopt);
  EXPECT_FALSE(fs::exists(core::backup_folder_path()));
  const std::string first_text = test::read_text(core::library_file_path());
  EXPECT_EQ(first_text, *core::to_pretty_json(*core::board_to_value(board)));

  board.columns[0].name = "Beds";
  auto second = store_library_with_backup(board);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(*second);
  // Two layers are unwrapped here: the result of the call, then the optional path inside it.
  const fs::path backup = **second;
  EXPECT_EQ(backup.parent_path(), core::backup_folder_path());
  EXPECT_TRUE(backup.filename().string().starts_with("library-"));
  // The backup is the earlier file byte for byte, and library.json already has the new name Beds.
  EXPECT_EQ(test::read_text(backup), first_text);
  EXPECT_EQ(test::read_text(core::library_file_path()), *core::to_pretty_json(*core::board_to_value(board)));
}

TEST(StoreLibraryWithBackup, AFailedWriteLeavesTheBackupAndTheOldFile) {
  test::TempDir dir;
  test::ScopedEnv data("ProgramData", dir.path().string());
  core::Board board;
  board.columns = {{"c0", "Jingles", std::nullopt, std::nullopt}};
  ASSERT_TRUE(store_library_with_backup(board));
  const std::string before = test::read_text(core::library_file_path());
  // A folder in place of the temporary file makes the write fail.
  fs::create_directories(core::temporary_path_for(core::library_file_path()) / "blocker");
  board.columns[0].name = "Beds";
  // The folder in the way has an entry of its own, so it cannot be cleared by removing it like a
  // plain file either.
  auto failed = store_library_with_backup(board);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("create ")) << failed.error();
  EXPECT_EQ(test::read_text(core::library_file_path()), before);
  // The backup is made before the write, so it remains even though the write failed. The first
  // store had nothing to back up, which is why there is exactly one entry.
  EXPECT_EQ(test::folder_entries(core::backup_folder_path()).size(), 1u);
}


// Records what the playout was asked to do; carts listed in `on_air` count as
// held by an engine.
struct FakePlayout {
  std::set<std::string> on_air;
  // Calls are recorded with their arguments even when the list is empty, so a test can tell an
  // empty request from no request.
  std::vector<std::vector<std::string>> stop_calls;
  std::vector<std::vector<std::string>> drop_calls;
  // When set, the drop step fails with this text.
  std::optional<std::string> drop_error;

  // The two functions capture this, so the fake has to outlive the steps it hands out. Their order
  // is fixed by the aggregate: stopping carts first, freeing preloads second.
  ReplacePlayoutSteps steps() {
    return {[this](const std::vector<std::string>& ids) {
              stop_calls.push_back(ids);
              std::vector<std::string> stopped;
              for (const auto& id : ids) {
                // Erasing tells whether the cart was on air and takes it off in one go. The answer
                // thus names the carts that really stopped, and a second request for the same id
                // would not name it again.
                if (on_air.erase(id) > 0) stopped.push_back(id);
              }
              return stopped;
            },
            [this](const std::vector<std::string>& paths) -> core::Status {
              // Recorded before the error is considered, so a failing call is still visible to the
              // test.
              drop_calls.push_back(paths);
              if (drop_error) return core::fail(*drop_error);
              return core::ok();
            }};
  }
};

class ReplaceLibrary : public ::testing::Test {
 protected:
  // The environment is pointed at a folder inside dir_, which works because dir_ is declared, and
  // so initialised, before data_.
  ReplaceLibrary() : data_("ProgramData", (dir_ / "data").string()) {
    auto [sender, receiver] = core::save_request_channel();
    receiver_ = std::make_unique<core::SaveRequestReceiver>(std::move(receiver));
    session_ = core::session_new(std::move(sender));
    // The sink stores events in the order they arrive, which the tests compare as a sequence.
    sink_ = core::make_board_event_sink([this](core::BoardEvent event) { events_.push_back(std::move(event)); });
    // The content is no audio. Cards made by card_json() carry label and length, so the files just
    // need to exist.
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) test::write_text(dir_ / name, "not decoded");
  }

  std::string file(const char* name) { return (dir_ / name).string(); }

  nlohmann::json card_json(const std::string& id, const std::string& column, const std::string& path) {
    return {{"id", id}, {"column", column}, {"filePath", path}, {"label", id}, {"durationMs", 1500}};
  }

  // Lists a and b; cards a1 (a.mp3) and b1 (b.mp3).
  nlohmann::json first_library() {
    return {{"columns", {{{"id", "a"}, {"name", "Jingles"}}, {{"id", "b"}, {"name", "Beds"}}}},
            {"cards", {card_json("a1", "a", file("a.mp3")), card_json("b1", "b", file("b.mp3"))}}};
  }

  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& event : events_) names.emplace_back(core::board_event_name(event));
    return names;
  }

  // The order of these members counts: data_ is built from a path in dir_, and on the way out it
  // is destroyed before the folder.
  test::TempDir dir_;
  test::ScopedEnv data_;
  std::unique_ptr<core::SaveRequestReceiver> receiver_;
  std::shared_ptr<core::BoardSession> session_;
  core::BoardEventSink sink_;
  std::vector<core::BoardEvent> events_;
  FakePlayout playout_;
};

TEST_F(ReplaceLibrary, AProblemChangesNothing) {
  nlohmann::json bad = first_library();
  bad["cards"][1]["column"] = "nowhere";
  bad["columns"][0]["color"] = "red";
  auto replaced = replace_library_with(*session_, playout_.steps(), sink_, bad, "an import");
  ASSERT_FALSE(replaced);
  ASSERT_TRUE(std::holds_alternative<ReplaceInvalid>(replaced.error()));
  // Both mistakes come back from one call, the list's before the card's although the test made
  // them the other way round. An importer sees them together instead of one per attempt.
  EXPECT_THAT(std::get<ReplaceInvalid>(replaced.error()).problems,
              ElementsAre("columns[0] (id \"a\"): \"color\" must be a colour such as \"#0d47a1\"",
                          "cards[1] (id \"b1\"): \"column\" \"nowhere\" names no list in \"columns\""));
  // The check comes before any step with an effect: no file is written, no event is sent and the
  // playout is not asked to stop anything.
  EXPECT_FALSE(fs::exists(core::library_file_path()));
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(playout_.stop_calls.empty());
}

TEST_F(ReplaceLibrary, ChangedCartsGoOffAirAndTheFrontEndHearsInOrder) {
  core::LogCapture log;
  auto first = replace_library_with(*session_, playout_.steps(), sink_, first_library(), "an import");
  ASSERT_TRUE(first);
  // Nothing was stored before, so there is no backup, and the log text ends without naming one.
  EXPECT_EQ(first->backup, std::nullopt);
  EXPECT_TRUE(log.contains(spdlog::level::info, "keltro_playout::library",
                           "library replaced through an import: 2 lists, 2 carts, 0 read from file, 0 left out, 0 "
                           "taken off air"));
  EXPECT_THAT(event_names(), ElementsAre("board", "selection"));
  const std::string first_text = test::read_text(core::library_file_path());

  // b1 moves to list a and is on air; a1 stays as it was; a card on a
  // missing file is left out; a new list holds a card without id or label.
  events_.clear();
  // The cart is on air in two places: the session's mark and the fake's set. The replacement has
  // to end both.
  session_->mark_card_playing("b1");
  playout_.on_air = {"b1"};
  const fs::path tone = dir_ / "sting.wav";
  test::write_tone_wav(tone, {.seconds = 0.5});
  nlohmann::json next = first_library();
  next["cards"][1]["column"] = "a";
  // The input now has a1, b1, the missing file and the sting at the indexes 0 to 3. The skipped
  // card is therefore reported with index 2, and 3 of the 4 cards end up on the board.
  next["cards"].push_back(card_json("gone", "b", file("missing.mp3")));
  next["columns"].push_back({{"id", "c"}, {"name", "Promos"}});
  next["cards"].push_back({{"column", "c"}, {"filePath", tone.string()}});
  // The last argument is the wording for the log, which then says "replaced through the Control
  // API".
  auto second = replace_library_with(*session_, playout_.steps(), sink_, next, "the Control API");
  ASSERT_TRUE(second);

  // The summary as the import and the Control API answer it.
  const nlohmann::json result = replace_summary_json(*second);
  EXPECT_EQ(result["columns"], 3);
  EXPECT_EQ(result["cards"], 3);
  EXPECT_EQ(result["filledFromFile"], 1);
  EXPECT_EQ(result["stopped"], nlohmann::json::array({"b1"}));
  ASSERT_EQ(result["skipped"].size(), 1u);
  EXPECT_EQ(result["skipped"][0]["index"], 2);
  EXPECT_EQ(result["skipped"][0]["reason"], "cannot open the file: No such file or directory");
  ASSERT_TRUE(result["backup"].is_string());
  // The backup must be the text stored by the first replacement.
  EXPECT_EQ(test::read_text(result["backup"].get<std::string>()), first_text);
  EXPECT_TRUE(log.contains(spdlog::level::info, "keltro_playout::library",
                           "library replaced through the Control API: 3 lists, 3 carts, 1 read from file, 1 left "
                           "out, 1 taken off air, backup " + result["backup"].get<std::string>()));

  // The stop step runs in both replacements, the first time with an empty list as no cart was
  // there to change. The second time it is asked about b1 and not about a1, which is the same as
  // before.
  EXPECT_THAT(playout_.stop_calls, ElementsAre(IsEmpty(), ElementsAre("b1")));
  EXPECT_FALSE(session_->is_card_playing("b1"));
  EXPECT_TRUE(playout_.drop_calls.empty());  // every old file is still used
  ASSERT_THAT(event_names(), ElementsAre("board", "selection"));
  const auto& board = std::get<core::board_event::Board>(events_[0]).board();
  EXPECT_EQ(board.cards.size(), 3u);
  // The card came without label and length: the label is the file name without its ending, and 0.5
  // seconds of tone give 500 ms.
  EXPECT_EQ(board.cards[2].label, "sting");
  EXPECT_EQ(board.cards[2].durationMs, 500u);
  // List a selects a1 and not the cart that moved in. List b has become empty, since b1 left and
  // the other card was skipped, so it has no entry. The id in list c was made during the import
  // and is taken from the board.
  EXPECT_EQ(std::get<core::board_event::Selection>(events_[1]).selection,
            (core::Selection{{"a", "a1"}, {"c", board.cards[2].id}}));
  // File and event must describe the same board, including the made id.
  EXPECT_EQ(test::read_text(core::library_file_path()), *core::export_library_json(board));
}

TEST_F(ReplaceLibrary, UnusedPreloadsAreFreedAndAFailureIsOnlyLogged) {
  ASSERT_TRUE(replace_library_with(*session_, playout_.steps(), sink_, first_library(), "an import"));
  core::LogCapture log;
  playout_.drop_error = "engine map lock poisoned";
  nlohmann::json next = first_library();
  // Both cards change to c.mp3, so no card uses a.mp3 or b.mp3 any more. The two paths are freed
  // in one call; the first replacement made none, as it had no old files.
  next["cards"][0]["filePath"] = file("c.mp3");
  next["cards"][1]["filePath"] = file("c.mp3");
  auto replaced = replace_library_with(*session_, playout_.steps(), sink_, next, "an import");
  // By the time the preloads are freed the library is already replaced, so a failure there ends up
  // as a warning and not as an error of the call.
  ASSERT_TRUE(replaced);
  EXPECT_THAT(playout_.drop_calls, ElementsAre(ElementsAre(file("a.mp3"), file("b.mp3"))));
  EXPECT_TRUE(log.contains(spdlog::level::warn, "keltro_playout::library",
                           "library: could not free the replaced carts' preloads: engine map lock poisoned"));
  // Both carts changed, but the fake has nothing on air; the summary names carts that were really
  // stopped, not those that changed.
  EXPECT_TRUE(replaced->stopped.empty());
}

TEST_F(ReplaceLibrary, ClearsTheUnreadableMarkAndReportsTheRepair) {
  // A library.json that is not JSON leaves the session marked unreadable.
  fs::create_directories(core::library_file_path().parent_path());
  test::write_text(core::library_file_path(), "{");
  // The load itself succeeds on the broken file; the mark on the session is what tells that it
  // could not be read.
  ASSERT_TRUE(session_->load_session_board());
  ASSERT_TRUE(session_->library_unreadable());
  ASSERT_TRUE(replace_library_with(*session_, playout_.steps(), sink_, first_library(), "an import"));
  // The repair is reported after the board and the selection, so a listener already has the new
  // library when it hears of it.
  EXPECT_THAT(event_names(), ElementsAre("board", "selection", "library-repaired"));
  EXPECT_FALSE(session_->library_unreadable());
}

TEST_F(ReplaceLibrary, AStoreFailureLeavesTheBoardAndTheCarts) {
  ASSERT_TRUE(replace_library_with(*session_, playout_.steps(), sink_, first_library(), "an import"));
  // The first replacement left its events and a stop call behind. They are cleared so that the
  // checks at the end speak for the second one alone.
  events_.clear();
  playout_.stop_calls.clear();
  const core::Board before = *keltro::test::board_copy(*session_);
  // A folder where library.json's temporary file goes makes the write fail.
  fs::create_directories(core::temporary_path_for(core::library_file_path()) / "blocker");
  nlohmann::json next = first_library();
  // Without b1 in the new library, a successful replacement would ask the playout to stop it, send
  // events and shrink the board.
  next["cards"].erase(1);
  auto replaced = replace_library_with(*session_, playout_.steps(), sink_, next, "an import");
  ASSERT_FALSE(replaced);
  ASSERT_TRUE(std::holds_alternative<ReplaceStore>(replaced.error()));
  EXPECT_TRUE(std::get<ReplaceStore>(replaced.error()).text.starts_with("create ")) << std::get<ReplaceStore>(replaced.error()).text;
  // Storing comes before the other effects: when it fails, the board in memory still matches the
  // old file, no cart is interrupted and no event announces a library that was not kept.
  EXPECT_EQ(*keltro::test::board_copy(*session_), before);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(playout_.stop_calls.empty());
}

}  // namespace
}  // namespace keltro::playout
