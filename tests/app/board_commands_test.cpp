/*
 * Runs board commands against a real host process working in a temporary folder, and checks both
 * the lines it sends back and the library.json it leaves behind. The fixture writes a small
 * library, starts the host and loads the board; apply and host->call then return the lines of one
 * call with the answer last, after any events. Tests about saving end the host first and read the
 * file only once it has exited. The damaged-library test sets up its own folder and host, because
 * the fixture would write a valid file.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/host/host_process.h"
#include "support/temp_dir.h"

namespace keltro::app {
namespace {

using nlohmann::json;
using test::HostProcess;

// A data folder whose library.json holds list L (cards a at 1000, b at 2000,
// a with auto-next) and list M (card m), driven through the command host.
class BoardCommands : public ::testing::Test {
 protected:
  // library.json must be in place before the host starts, so that the first board_load finds these
  // cards. That load takes id 0, and later calls count up from 1, so their answers cannot be
  // confused with it.
  BoardCommands() {
    std::filesystem::create_directories(dir);
    keltro::test::write_text(dir / "library.json", R"({"columns":[{"id":"L","name":"Jingles"},{"id":"M","name":"Beds"}],
      "cards":[{"id":"a","label":"A","column":"L","artist":"","filePath":"/x/a.wav","durationMs":1,"position":1000,"autoNext":true},
               {"id":"b","label":"B","column":"L","artist":"","filePath":"/x/b.wav","durationMs":1,"position":2000},
               {"id":"m","label":"M","column":"M","artist":"","filePath":"/x/m.wav","durationMs":1,"position":1000}]})");
    host.emplace(std::vector<std::string>{"--data", data.path().string()});
    EXPECT_TRUE(host->call(0, "board_load").back()["ok"]);
  }

  // Sends board_apply; answers the output lines up to the answer.
  std::vector<json> apply(const json& op) { return host->call(++id, "board_apply", {{"op", op}}); }
  // Answers a copy of the card, or JSON null when no card on the board has that id.
  static json card_of(const json& board, const std::string& card_id) {
    for (const json& card : board["cards"]) {
      if (card["id"] == card_id) return card;
    }
    return nullptr;
  }

  // The order of these members matters: dir is built from data, and host, declared after both, is
  // destroyed before the temporary folder its process works in.
  keltro::test::TempDir data;
  std::filesystem::path dir = data.path() / "Pendrawick/Quorvalen/Keltro";
  std::optional<HostProcess> host;
  int id = 0;
};

TEST_F(BoardCommands, AnEditThatTookEffectSendsBoardThenSelectionBeforeItsAnswer) {
  const auto lines = apply({{"op", "insertCard"},
                            {"card", {{"id", ""}, {"label", "N"}, {"column", "L"}, {"filePath", "/x/n.wav"}, {"position", 0}}},
                            {"before", "b"}});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["event"], "board");
  EXPECT_EQ(lines[1]["event"], "selection");
  EXPECT_EQ(lines[1]["payload"], (json{{"L", "a"}, {"M", "m"}}));
  const json answer = lines[2]["value"];
  EXPECT_TRUE(answer["ok"]);
  EXPECT_EQ(answer["moved"], 0);
  // The empty id in the request is replaced by a version 4 UUID: the third group starts with 4 and
  // the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(answer["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  const json inserted = card_of(answer["board"], answer["id"]);
  // The position 0 sent with the card is not kept. Placed before b, the card lands midway between
  // its neighbours: (1000 + 2000) / 2 = 1500.
  EXPECT_EQ(inserted["position"], 1500.0);
  EXPECT_EQ(inserted["artist"], "");
  EXPECT_EQ(inserted["durationMs"], 0);
  EXPECT_FALSE(inserted.contains("exists"));
  EXPECT_EQ(lines[0]["payload"], answer["board"]);

  // The answer's members in record order, the position with its fraction.
  host->send(R"({"id":"raw","cmd":"board_apply","args":{"op":["setCardAutoNext","b",false]}})");
  // The edit's events come first, so lines are read until the one carrying this id. The text is
  // searched unparsed because json::parse sorts object members by name and would hide the order
  // checked here.
  std::string raw;
  while (raw.find(R"("id":"raw")") == std::string::npos) raw = *host->read_line();
  EXPECT_NE(raw.find(R"("value":{"board":{"columns":[{"id":"L","name":"Jingles"},{"id":"M","name":"Beds"}],"cards":[{"id":"a","label":"A","column":"L","artist":"","filePath":"/x/a.wav","durationMs":1,"exists":false,"position":1000.0,"autoNext":true},)"),
            std::string::npos) << raw;
  EXPECT_NE(raw.find(R"(]},"ok":true,"moved":0,"id":null,"selection":{)"), std::string::npos) << raw;
}

TEST_F(BoardCommands, EditsAnswerWhatTheyDid) {
  struct Case {
    json op;
    bool ok;
    std::size_t lists;
    std::uint64_t moved;
  };
  // The cases share one host, so each starts from the board the previous one left. Count 0 is
  // raised to 1, which drops list M and moves its single card, hence moved is 1; count 40 is then
  // cut to 16, and the remaining cases still see 16 lists.
  const Case cases[] = {
      {{{"op", "removeCard"}, {"id", "nope"}}, false, 2, 0},
      {{{"op", "renameColumn"}, {"id", "nope"}, {"name", "x"}}, false, 2, 0},
      {{{"op", "setColumnCount"}, {"count", 2}}, true, 2, 0},
      {json::array({"setColumnCount", 0}), true, 1, 1},
      {{{"op", "setColumnCount"}, {"count", 40}}, true, 16, 0},
      {{{"op", "setColumnColor"}, {"id", "L"}, {"color", "#0D47A1"}}, true, 16, 0},
      {{{"op", "setColumnColor"}, {"id", "L"}}, true, 16, 0},
      {{{"op", "moveCard"}, {"id", "a"}, {"column", "L"}, {"before", "a"}}, true, 16, 0},
  };
  for (const Case& c : cases) {
    const auto lines = apply(c.op);
    const json answer = lines.back()["value"];
    EXPECT_EQ(answer["ok"], c.ok) << c.op;
    EXPECT_EQ(answer["board"]["columns"].size(), c.lists) << c.op;
    EXPECT_EQ(answer["moved"], c.moved) << c.op;
    EXPECT_EQ(answer["id"], nullptr);
    // Three lines are the board event, the selection event and the answer. An edit counts as done
    // even if it asks for what is already there: setting the count to 2 on two lists still sends
    // both events.
    EXPECT_EQ(lines.size(), c.ok ? 3u : 1u) << c.op;  // no event for an edit that found nothing
  }
  const json board = apply({{"op", "resetColumnColors"}}).back()["value"]["board"];
  EXPECT_FALSE(board["columns"][0].contains("color"));
  // Moving a before itself was accepted as the last case and put a behind b, although a started at
  // 1000 and b at 2000.
  EXPECT_GT(card_of(board, "a")["position"].get<double>(), card_of(board, "b")["position"].get<double>());
}

// A refusal differs from an edit that finds nothing: it answers with an error text instead of a
// value with ok false. The cases cover a duplicate id, which counts across lists since b is in L
// and the new card goes to M, a malformed colour, and an argument of the wrong range.
TEST_F(BoardCommands, EditsThatWouldBreakTheLibraryAreRefusedAndChangeNothing) {
  const std::pair<json, std::string> refused[] = {
      {{{"op", "insertCard"},
        {"card", {{"id", "b"}, {"label", "dup"}, {"column", "M"}, {"filePath", "/x/d.wav"}, {"position", 0}}}},
       "insertCard: the id b is already used by another card"},
      {{{"op", "setColumnColor"}, {"id", "L"}, {"color", "red"}},
       R"(setColumnColor: "red" is not a colour such as "#0d47a1")"},
      {{{"op", "setColumnCount"}, {"count", -1}},
       "invalid args `op` for command `board_apply`: invalid value: integer `-1`, expected usize"},
  };
  for (const auto& [op, error] : refused) {
    const auto lines = apply(op);
    ASSERT_EQ(lines.size(), 1u) << op;  // no event
    EXPECT_EQ(lines[0]["error"], error);
  }
  // The program's own export still passes the library check.
  const json exported = host->call(++id, "library_export").back()["value"];
  // Mode "check" reports on the text, here the number of cards in it. The board_load below then
  // shows that the board still has its three cards, so the refused insert left nothing behind.
  const json checked = host->call(++id, "library_import", {{"text", exported["text"]}, {"mode", "check"}}).back();
  EXPECT_EQ(checked["value"]["cards"], 3) << checked;
  EXPECT_EQ(host->call(++id, "board_load").back()["value"]["board"]["cards"].size(), 3u);
}

TEST_F(BoardCommands, ArmAdvanceAndLock) {
  auto lines = host->call(++id, "board_arm", {{"columnId", "L"}, {"cardId", "b"}, {"force", false}});
  ASSERT_EQ(lines.size(), 2u);
  // The selection event carries the armed card of both lists, not just of the one that changed.
  EXPECT_EQ(lines[0]["payload"], (json{{"L", "b"}, {"M", "m"}}));
  EXPECT_EQ(lines[1]["value"], (json{{"ok", true}, {"selection", {{"L", "b"}, {"M", "m"}}}}));
  // A card of another list is not armed, even by force.
  lines = host->call(++id, "board_arm", {{"columnId", "L"}, {"cardId", "m"}, {"force", true}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["value"]["ok"], false);
  // Advancing after the auto-next card arms the card that follows it.
  lines = host->call(++id, "board_advance", {{"cellId", "a"}});
  // b is already armed from the first call, so the selection stays the same, yet the event is
  // still sent. The answer here is the bare selection, without the ok member that board_arm adds.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["value"], (json{{"L", "b"}, {"M", "m"}}));
  EXPECT_EQ(host->call(++id, "board_advance", {{"cellId", "b"}}).size(), 1u);  // no auto-next: no event
  lines = host->call(++id, "board_set_locked", {{"locked", false}});
  EXPECT_EQ(lines[0], (json{{"event", "locked"}, {"payload", false}}));
  host->call(++id, "board_set_locked", {{"locked", true}});
  EXPECT_EQ(host->call(++id, "board_load").back()["value"]["locked"], true);
  EXPECT_EQ(host->call(++id, "board_arm", {{"columnId", "L"}, {"cardId", 5}, {"force", false}}).back()["error"],
            "invalid args `cardId` for command `board_arm`: invalid type: integer `5`, expected a string");
}

TEST_F(BoardCommands, EditsReachLibraryJsonAfterTheQuietPeriod) {
  apply({{"op", "renameColumn"}, {"id", "M"}, {"name", "Sweepers"}});
  // The host is closed right after the edit, without waiting, so a save still pending has to be
  // written before the process exits with 0.
  EXPECT_EQ(host->close_and_wait(), 0);
  const json stored = json::parse(keltro::test::read_text(dir / "library.json"));
  EXPECT_EQ(stored["columns"][1]["name"], "Sweepers");
}

// The edit below is accepted by the call but must not reach the disk: saving the default board
// would destroy a file that someone might still repair by hand.
TEST(BoardCommandsUnreadable, ADamagedLibraryLoadsDefaultsAndIsNeverOverwritten) {
  keltro::test::TempDir data;
  const auto dir = data.path() / "Pendrawick/Quorvalen/Keltro";
  std::filesystem::create_directories(dir);
  keltro::test::write_text(dir / "library.json", "{ not json");
  HostProcess host({"--data", data.path().string()});
  const json loaded = host.call(1, "board_load").back()["value"];
  EXPECT_TRUE(loaded["loadFailed"]);
  EXPECT_TRUE(loaded["error"].is_string());
  EXPECT_EQ(loaded["board"]["columns"].size(), 8u);
  EXPECT_EQ(loaded["selection"], json::object());
  // The default lists have ids this test does not know in advance, so one is taken from the loaded
  // board.
  const json list = loaded["board"]["columns"][0];
  host.call(2, "board_apply", {{"op", {{"op", "renameColumn"}, {"id", list["id"]}, {"name", "x"}}}});
  EXPECT_EQ(host.close_and_wait(), 0);
  EXPECT_EQ(keltro::test::read_text(dir / "library.json"), "{ not json");
}

TEST_F(BoardCommands, ASignalWritesTheLastEditBeforeTheHostEnds) {
  // The signal number in the name tells the rounds apart. The file is searched for a substring, so
  // the order counts: "Sweepers 1" for SIGHUP would also match "Sweepers 15" if the SIGTERM round
  // came directly before it.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const std::string name = "Sweepers " + std::to_string(signal_number);
    apply({{"op", "renameColumn"}, {"id", "M"}, {"name", name}});
    // Within the saver's quiet period: the edit is still waiting to be written.
    host->signal(signal_number);
    // Exit code 0 shows that the signal led to an orderly end; a process killed by the signal's
    // default action would not have written the edit.
    EXPECT_EQ(host->close_and_wait(), 0);
    EXPECT_NE(keltro::test::read_text(dir / "library.json").find(name), std::string::npos);
    // Starts a new host on the same folder for the next signal, and loads the board again before
    // the next edit.
    host.emplace(std::vector<std::string>{"--data", data.path().string()});
    ASSERT_TRUE(host->call(0, "board_load").back()["ok"]);
  }
}

}  // namespace
}  // namespace keltro::app
