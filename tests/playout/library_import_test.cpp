/*
 * Drives library import and export end to end against a board session, the fixture's playout and
 * files in a temporary folder. A test usually stores a library.json, loads it as the session's
 * board and then passes JSON text through the import in one of its three modes. The outcome is
 * checked in several places that have to agree: the answer, the file on disk, the session's board,
 * the backup folder, the board events and the log. The board must be loaded before an import,
 * because append merges into the loaded board and a failed load changes which modes are allowed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/board/board_event.h"
#include "core/board/board_session.h"
#include "core/board/import_folder.h"
#include "core/board/library_append.h"
#include "core/testing/log_capture.h"
#include "core/board/save_requests.h"
#include "playout/library_import.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"
#include "playout_fixture.h"
#include "support/board_session.h"

namespace keltro::playout {
namespace {

namespace fs = std::filesystem;
using core::BoardEvent;
using nlohmann::json;
using test::read_text;
using test::TempDir;
using test::write_text;

// Append and export are refused with this same text, so both expectations share it.
constexpr auto kUnreadable =
    "library.json could not be read at startup, so there is no library to export or append to — an Overwrite "
    "can replace it";

class LibraryImport : public testing::PlayoutTest {
 protected:
  // An alias for the fixture's own folder, so the data folder and the audio folder below lie in
  // one tree. These members are initialised in the order they are declared, and later ones use
  // earlier ones.
  const TempDir& temp = dir;
  // The session has to find library.json at this very place: start_with() writes the file here
  // directly and then lets the session load it, without passing it a path.
  fs::path data = dir / "Pendrawick" / "Quorvalen" / "Keltro";
  fs::path library_file = data / "library.json";
  fs::path audio = temp / "audio";
  // Declared before the session, whose initialiser takes the sending half. The receiving half
  // stays here and so lives as long as the fixture.
  std::pair<core::SaveRequestSender, core::SaveRequestReceiver> channel = core::save_request_channel();
  std::shared_ptr<core::BoardSession> session = core::session_new(channel.first);
  std::mutex events_mutex;
  std::vector<BoardEvent> board_events;  // read once the imports have returned
  // The lock is needed because the concurrency test runs two imports on threads of their own, and
  // both may report through this sink. The mutex and the vector are declared above it, so they
  // outlive the sink that uses them.
  core::BoardEventSink board_sink = core::make_board_event_sink([this](BoardEvent event) {
    std::lock_guard lock(events_mutex);
    board_events.push_back(std::move(event));
  });
  core::LogCapture log;

  // The base class goes first, then the audio folder, which has to be there before card() writes
  // its files into it.
  void SetUp() override {
    PlayoutTest::SetUp();
    fs::create_directories(audio);
  }

  // A card whose file exists (any content) and that carries its label and
  // length, so no audio file is read.
  json card(const std::string& id, const std::string& column, const std::string& file, double position = 1000) {
    write_text(audio / file, "x");
    json value = {{"id", id}, {"label", id}, {"column", column}, {"filePath", (audio / file).string()},
                  {"durationMs", 1500}, {"position", position}};
    return value;
  }
  static json column(const std::string& id, const std::string& name) { return {{"id", id}, {"name", name}}; }
  // Nested braces whose entries are pairs starting with a string become a JSON object, so this
  // gives an object with the two keys and not an array.
  static json library(json columns, json cards) { return {{"columns", std::move(columns)}, {"cards", std::move(cards)}}; }

  // Stores library.json and loads it as the session's board.
  void start_with(const json& value) {
    // The file is written before the load because the session reads its board from disk. The
    // helper returns void because the ASSERT macros leave the function with a plain return.
    fs::create_directories(data);
    write_text(library_file, value.dump(2));
    auto loaded = session->load_session_board();
    ASSERT_TRUE(loaded) << loaded.error();
    // A load can succeed as a call and still carry loadFailed, as it does for a library.json that
    // is not JSON, so both are checked.
    ASSERT_FALSE(loaded->loadFailed) << loaded->error.value_or("");
  }
  // Two lists with one card each. The append tests match against the names Jingles and Beds, and
  // their sums start from 2 lists and 2 cards. Calling this also writes j1.wav and b1.wav with
  // dummy content.
  json start_board() {
    return library(json::array({column("j", "Jingles"), column("b", "Beds")}),
                   json::array({card("j1", "j", "j1.wav"), card("b1", "b", "b1.wav")}));
  }

  // The value is turned into text first, so the import's own parsing and checking are part of what
  // is tested.
  core::Result<json> import(const json& value, ImportMode mode) {
    return import_library(*session, *state, board_sink, events.sink(), value.dump(), mode);
  }
  // If the copy fails an empty board comes back, which the size checks of the callers then report.
  core::Board board() {
    return keltro::test::board_copy(*session).value_or(core::Board{});
  }
  std::vector<std::string> backups() {
    std::vector<std::string> names;
    // With an error code the iterator does not throw when the backup folder is missing; it starts
    // at its end and the list stays empty. Tests that expect no backup rely on this.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(data / "library-backups", ignored)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

// List names match without regard to letter case and outer blanks: " jingles " and "BEDS" meet the
// two lists of the board, "Promos" meets none, which gives 2 merged and 1 new. The 12 cards point
// to files that do not exist and are still counted, so a check does not leave out missing files.
TEST_F(LibraryImport, CheckCountsWhatAnAppendWouldDoAndChangesNothing) {
  start_with(start_board());
  const auto stored = read_text(library_file);
  json cards = json::array();
  for (int i = 0; i < 12; ++i) {
    cards.push_back({{"column", i % 3 == 0 ? "x" : i % 3 == 1 ? "y" : "z"}, {"filePath", "/nowhere/" + std::to_string(i) + ".mp3"}});
  }
  auto file = library(json::array({column("x", " jingles "), column("y", "BEDS"), column("z", "Promos")}), cards);

  auto checked = import(file, ImportMode::check);
  ASSERT_TRUE(checked) << checked.error();
  // The whole object is compared, so an extra or renamed key in the answer fails as well.
  EXPECT_EQ(*checked, json::parse(R"({"appendAllowed": true, "cards": 12, "columns": 3, "mergedColumns": 2,
                                      "mode": "check", "newColumns": 1})"));
  EXPECT_EQ(read_text(library_file), stored);
  EXPECT_TRUE(board_events.empty());
  EXPECT_TRUE(backups().empty());
  EXPECT_EQ(board().cards.size(), 2u);
}

TEST_F(LibraryImport, BadTextsAndProblemsFailEveryModeBeforeAnythingChanges) {
  start_with(start_board());
  const auto stored = read_text(library_file);
  // Well-formed JSON with a repeated list id: it passes the parser and is stopped by the library
  // check, unlike the two texts in the loop, which fail as JSON.
  const auto problems = library(json::array({column("a", "A"), column("a", "B")}), json::array());
  for (auto mode : {ImportMode::check, ImportMode::append, ImportMode::overwrite}) {
    auto failed = import(problems, mode);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "not a Keltro library:\n- columns[1] (id \"a\"): the id is already used by columns[0]");
    auto not_json = import_library(*session, *state, board_sink, events.sink(), "{\"columns\": [", mode);
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(not_json.error().starts_with("not a JSON file: ")) << not_json.error();
    // A complete library followed by a NUL byte and more text. A parser that stops at the NUL
    // would accept the front part, so this shows that the full length is read. The byte is added
    // as a std::string because a literal would be cut off there.
    const std::string nul_tail = library(json::array({column("a", "A")}), json::array()).dump() + std::string(1, '\0') + " junk";
    auto with_nul = import_library(*session, *state, board_sink, events.sink(), nul_tail, mode);
    ASSERT_FALSE(with_nul);
    EXPECT_TRUE(with_nul.error().starts_with("not a JSON file: ")) << with_nul.error();
  }
  EXPECT_EQ(read_text(library_file), stored);
  EXPECT_TRUE(board_events.empty());
}

// Four cards go in: one with a free id, one whose id is taken, one without id, label and length,
// and one whose file is missing. Three are added, so the board grows from 2 to 5 cards, and its
// lists from 2 to 3, as "jingles" joins an existing one.
TEST_F(LibraryImport, AppendMergesByNameStoresWithBackupAndReports) {
  start_with(start_board());
  test::write_tone_wav(audio / "from-file.wav", {.seconds = 2.0});
  json cards = json::array({
      card("new1", "x", "new1.wav", 5),
      card("j1", "x", "dup.wav", 1),  // id taken on the board: gets a new one
      {{"column", "p"}, {"filePath", (audio / "from-file.wav").string()}},
      {{"id", "gone"}, {"column", "p"}, {"filePath", (audio / "missing.wav").string()}},
  });
  auto file = library(json::array({column("x", " jingles "), column("p", "Promos")}), cards);

  auto appended = import(file, ImportMode::append);
  ASSERT_TRUE(appended) << appended.error();
  const auto& result = *appended;
  EXPECT_EQ(result["mode"], "append");
  EXPECT_EQ(result["columns"], 3);
  EXPECT_EQ(result["added"], 3);
  EXPECT_EQ(result["mergedColumns"], 1);
  EXPECT_EQ(result["newColumns"], 1);
  // The card without label and length is the one that had to be read from its audio file; the
  // other two added cards carry both.
  EXPECT_EQ(result["filledFromFile"], 1);
  EXPECT_EQ(result["stopped"], json::array());
  ASSERT_EQ(result["skipped"].size(), 1u);
  // The index is the card's place in the imported file, counted from 0, not its place on the
  // board.
  EXPECT_EQ(result["skipped"][0]["index"], 3);
  EXPECT_EQ(result["skipped"][0]["id"], "gone");
  EXPECT_TRUE(result["skipped"][0]["reason"].get<std::string>().starts_with("cannot open the file: "));

  // Stored with a backup of the previous library.json, then reported.
  ASSERT_TRUE(result["backup"].is_string());
  const fs::path backup = result["backup"].get<std::string>();
  EXPECT_EQ(backup.parent_path(), data / "library-backups");
  // The backup holds the 2 cards from before the append, while library.json now holds 5.
  EXPECT_EQ(json::parse(read_text(backup))["cards"].size(), 2u);
  const auto now = board();
  EXPECT_EQ(now.cards.size(), 5u);
  EXPECT_EQ(json::parse(read_text(library_file))["cards"].size(), 5u);
  // The order matters: first the new board, then the selection, which refers to cards of that
  // board.
  ASSERT_EQ(board_events.size(), 2u);
  EXPECT_EQ(board_events[0], BoardEvent(core::board_event::Board{now}));
  EXPECT_EQ(board_events[1], BoardEvent(core::board_event::Selection{session->current_selection()}));

  // The merged cards follow the list's own, in position order.
  auto jingles = core::cards_in_column(now, "j");
  // In the imported file dup.wav has position 1 and new1 has 5, both below the 1000 of the board's
  // own j1. They still come after j1, and between themselves keep their position order, although
  // new1 was listed first.
  ASSERT_EQ(jingles.size(), 3u);
  EXPECT_EQ(jingles[0]->id, "j1");
  EXPECT_NE(jingles[1]->id, "j1");
  EXPECT_EQ(jingles[1]->filePath, (audio / "dup.wav").string());
  EXPECT_EQ(jingles[2]->id, "new1");

  EXPECT_TRUE(log.contains(spdlog::level::info, "keltro_playout::library",
                           "library appended through an import: 3 carts, 1 lists merged by name, 1 new, 1 left out, "
                           "backup " + backup.string()));
}

// The one list merges into Beds and the one card has no file, so nothing is left to store. The
// backup is then a JSON null instead of a path, and the expected log text has no backup part.
TEST_F(LibraryImport, AppendThatAddsNothingWritesAndSendsNothingButAnswersAndLogs) {
  start_with(start_board());
  const auto stored = read_text(library_file);
  auto file = library(json::array({column("x", "BEDS")}),
                      json::array({{{"column", "x"}, {"filePath", (audio / "missing.wav").string()}}}));
  auto appended = import(file, ImportMode::append);
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ((*appended)["added"], 0);
  EXPECT_EQ((*appended)["newColumns"], 0);
  EXPECT_EQ((*appended)["mergedColumns"], 1);
  EXPECT_EQ((*appended)["columns"], 2);
  EXPECT_EQ((*appended)["backup"], nullptr);
  EXPECT_EQ((*appended)["skipped"].size(), 1u);
  EXPECT_EQ(read_text(library_file), stored);
  EXPECT_TRUE(backups().empty());
  EXPECT_TRUE(board_events.empty());
  EXPECT_TRUE(log.contains(spdlog::level::info, "keltro_playout::library",
                           "library appended through an import: 0 carts, 1 lists merged by name, 0 new, 1 left out"));
}

// The board is filled to its 16 lists, and "New" matches none of their names, so the append would
// need a 17th.
TEST_F(LibraryImport, AppendBeyondTheLimitsFailsWithTheAppendText) {
  json columns = json::array();
  for (int i = 0; i < 16; ++i) columns.push_back(column("c" + std::to_string(i), "List " + std::to_string(i)));
  start_with(library(columns, json::array()));
  auto failed = import(library(json::array({column("n", "New")}), json::array()), ImportMode::append);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "appending would make 17 lists; a board holds at most 16");
  EXPECT_TRUE(board_events.empty());
}

TEST_F(LibraryImport, StoreFailureTextsOfAppendAndOverwrite) {
  start_with(start_board());
  const auto stored = read_text(library_file);
  // A folder in the way of the temporary file makes the write of library.json fail.
  fs::create_directories(data / fmt::format("library.json.{}.tmp", ::getpid()));
  auto file = library(json::array({column("p", "Promos")}), json::array({card("p1", "p", "p1.wav")}));

  // Both modes fail on the same blocked write, but append answers the bare text while overwrite
  // puts its own words in front. The rest must be equal, so the second text is built from the
  // first.
  auto appended = import(file, ImportMode::append);
  ASSERT_FALSE(appended);
  EXPECT_TRUE(appended.error().starts_with("create ")) << appended.error();

  auto replaced = import(file, ImportMode::overwrite);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "the library could not be stored: " + appended.error());

  EXPECT_EQ(read_text(library_file), stored);
  EXPECT_EQ(board().cards.size(), 2u);
  EXPECT_TRUE(board_events.empty());
}

TEST_F(LibraryImport, OverwriteTakesChangedCartsOffAirAndAnswersWithItsMode) {
  // This has to come before the tone is written: building the board puts dummy content into
  // b1.wav, and the play below needs real audio there. The local name hides the fixture's board(),
  // hence this->board() further down.
  auto board = start_board();
  test::write_tone_wav(audio / "b1.wav", {.seconds = 3.0});
  start_with(board);
  ASSERT_TRUE(state->cart_play("b1", "b", (audio / "b1.wav").string(), 3000, events.sink()));
  ASSERT_TRUE(state->is_cart_busy("b1"));

  auto file = library(json::array({column("p", "Promos")}), json::array({card("p1", "p", "p1.wav")}));
  auto replaced = import(file, ImportMode::overwrite);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ((*replaced)["mode"], "overwrite");
  EXPECT_EQ((*replaced)["columns"], 1);
  EXPECT_EQ((*replaced)["cards"], 1);
  // The new library has no card b1, so its cart may not stay on air; it is named in the answer and
  // reported stopped once.
  EXPECT_EQ((*replaced)["stopped"], json::array({"b1"}));
  ASSERT_TRUE((*replaced)["backup"].is_string());
  EXPECT_FALSE(state->is_cart_busy("b1"));
  EXPECT_EQ(events.stopped("b1"), 1u);
  EXPECT_EQ(this->board().columns.size(), 1u);
  EXPECT_TRUE(log.contains(spdlog::level::info, "keltro_playout::library",
                           "library replaced through an import: 1 lists, 1 carts, 0 read from file, 0 left out, "
                           "1 taken off air, backup " + (*replaced)["backup"].get<std::string>()));
}

// Append and export are refused while the session has no readable library, and neither touches the
// broken file. A check still works and says so through appendAllowed. An overwrite clears the
// state, after which both refused calls succeed.
TEST_F(LibraryImport, UnreadableLibraryAllowsOnlyCheckAndOverwrite) {
  fs::create_directories(data);
  write_text(library_file, "{ not json");
  auto loaded = session->load_session_board();
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->loadFailed);
  auto file = library(json::array({column("p", "Promos")}), json::array({card("p1", "p", "p1.wav")}));

  auto checked = import(file, ImportMode::check);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ((*checked)["appendAllowed"], false);
  EXPECT_EQ(import(file, ImportMode::append), core::fail(kUnreadable));
  EXPECT_EQ(export_library(*session), core::fail(kUnreadable));
  EXPECT_EQ(read_text(library_file), "{ not json");

  auto replaced = import(file, ImportMode::overwrite);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_FALSE(session->library_unreadable());
  ASSERT_FALSE(board_events.empty());
  // The repair is the last event, sent after those for the new board.
  EXPECT_EQ(board_events.back(), BoardEvent(core::board_event::LibraryRepaired{}));
  EXPECT_TRUE(export_library(*session));
  EXPECT_TRUE(import(file, ImportMode::append));
}

TEST_F(LibraryImport, ExportIsTheStoredLibraryTextWithTheUtcDateAsName) {
  start_with(start_board());
  // Appending first makes the stored file differ from the one the test wrote, so the export must
  // give the library as it is now.
  ASSERT_TRUE(import(library(json::array({column("p", "Promos")}), json::array({card("p1", "p", "p1.wav")})),
                     ImportMode::append));
  // 2024-03-05T23:59:59Z
  auto exported = export_library(*session, std::chrono::system_clock::time_point(std::chrono::seconds(1709683199)));
  ASSERT_TRUE(exported) << exported.error();
  // The chosen moment is one second before midnight UTC. A name built from local time would say
  // 2024-03-06 anywhere east of Greenwich.
  EXPECT_EQ(*exported, (LibraryExport{"keltro-library-2024-03-05.json", read_text(library_file)}));
}

TEST_F(LibraryImport, FileOfTheImportFolderBehavesLikeItsText) {
  start_with(start_board());
  auto file = library(json::array({column("x", "Jingles"), column("p", "Promos")}), json::array());
  auto by_name = [&](std::string_view name, ImportMode mode) {
    return import_library_file(*session, *state, board_sink, events.sink(), name, mode);
  };
  // Without a folder even a check fails, before the name is looked at any further.
  EXPECT_EQ(by_name("show.json", ImportMode::check),
            core::fail("no import folder is set — choose one in Configuration → System → Library"));

  const auto folder = temp / "imports";
  fs::create_directories(folder);
  // The file starts with a UTF-8 byte order mark and its ending is in capitals; both have to be
  // accepted.
  write_text(folder / "Show.JSON", "\xEF\xBB\xBF" + file.dump());
  ASSERT_TRUE(core::set_import_folder({folder.string()}, nullptr));

  // Reading by name must give the same answer as passing the text itself. A name that climbs out
  // of the folder is refused as such, while a plain name without a file gives the system's own
  // text.
  EXPECT_EQ(by_name("Show.JSON", ImportMode::check), import(file, ImportMode::check));
  EXPECT_EQ(by_name("../Show.JSON", ImportMode::append),
            core::fail("../Show.JSON: not a library file of the import folder"));
  EXPECT_EQ(by_name("other.json", ImportMode::append), core::fail("other.json: No such file or directory"));
  auto appended = by_name("Show.JSON", ImportMode::append);
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ((*appended)["newColumns"], 1);
  EXPECT_EQ(board().columns.size(), 3u);
}

// Names are matched exactly, letter case included, so "Check" is as unknown as "merge".
TEST_F(LibraryImport, ImportModesByName) {
  EXPECT_EQ(import_mode_from_text("check"), ImportMode::check);
  EXPECT_EQ(import_mode_from_text("append"), ImportMode::append);
  EXPECT_EQ(import_mode_from_text("overwrite"), ImportMode::overwrite);
  EXPECT_EQ(import_mode_from_text("merge"), std::nullopt);
  EXPECT_EQ(import_mode_from_text("Check"), std::nullopt);
  EXPECT_EQ(import_mode_text(ImportMode::overwrite), "overwrite");
}

// Two appends at once: the store steps are serialised and the later one works
// on the board the earlier one left.
TEST_F(LibraryImport, ConcurrencyTwoAppendsBothLand) {
  start_with(start_board());
  auto first = library(json::array({column("p", "Promos")}), json::array({card("p1", "p", "p1.wav")}));
  auto second = library(json::array({column("s", "Stingers")}), json::array({card("s1", "s", "s1.wav")}));
  // One thread writes a and the other b, and both are read after the joins, so they need no lock.
  // The joins also come before the first ASSERT, since leaving the test with a running thread
  // would end the program.
  core::Result<json> a, b;
  std::thread one([&] { a = import(first, ImportMode::append); });
  std::thread two([&] { b = import(second, ImportMode::append); });
  one.join();
  two.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  const auto now = board();
  // Two lists from the start and one from either append. If the later append had worked on the
  // board from before the earlier one, 3 would be left.
  EXPECT_EQ(now.columns.size(), 4u);
  EXPECT_EQ(now.cards.size(), 4u);
  EXPECT_EQ(json::parse(read_text(library_file))["columns"].size(), 4u);
}

}  // namespace
}  // namespace keltro::playout
