/*
 * Exercises the line protocol of the host process: one JSON request per line in, then the events
 * and one answer out. It also checks what is on disk once the input is closed and the process has
 * ended. Files are therefore read only after close_and_wait, which returns the exit code.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/host/host_process.h"
#include "support/temp_dir.h"

namespace keltro::app {
namespace {

using nlohmann::json;
using test::HostProcess;

TEST(CommandHost, AnswersEveryLineInTheProtocol) {
  HostProcess host;
  EXPECT_EQ(host.call(1, "app_version"), (std::vector<json>{{{"id", 1}, {"ok", true}, {"value", "35.1204"}}}));
  // Command names are case-sensitive, and a string id comes back as the string it was.
  EXPECT_EQ(host.call("s", "Cart_play").back(),
            (json{{"id", "s"}, {"ok", false}, {"error", "Command Cart_play not found"}}));

  struct Bad {
    std::string line;
    std::string error_start;
  };
  // None of these lines yields a usable id, so the answers carry a null one. That includes the
  // first two, which show "id":1 but are not valid JSON: one is cut short, the other holds a byte
  // that is not UTF-8.
  const Bad bad[] = {
      {"{\"id\":1,", "not JSON: "},
      {"{\"id\":1,\"cmd\":\"app_version\",\"x\":\"\xff\"}", "not JSON: "},
      {std::string(5000, '[') + std::string(5000, ']'), "nested more than 128 levels deep"},
      {"[1]", "a request is a JSON object"},
      {R"({"cmd":"app_version"})", "a request needs an \"id\""},
  };
  for (const Bad& b : bad) {
    host.send(b.line);
    const json answer = json::parse(*host.read_line());
    EXPECT_EQ(answer["id"], nullptr);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(b.error_start)) << answer.dump();
  }
  // The request is well formed apart from its args, so this error can be answered under its own
  // id.
  host.send(R"({"id":9,"cmd":"board_set_locked","args":[true]})");
  EXPECT_EQ(host.until_answer(9).back()["error"], "\"args\" must be a JSON object");
  // Arguments absent count as {}; a rejected call changed nothing and sent nothing.
  host.send(R"({"id":10,"cmd":"board_set_locked"})");
  EXPECT_EQ(host.until_answer(10),
            (std::vector<json>{{{"id", 10}, {"ok", false},
                                {"error", "invalid args `locked` for command `board_set_locked`: command "
                                          "board_set_locked missing required key locked"}}}));
  // The events a command causes come before its answer.
  EXPECT_EQ(host.call(11, "board_set_locked", {{"locked", true}}),
            (std::vector<json>{{{"event", "locked"}, {"payload", true}}, {{"id", 11}, {"ok", true}, {"value", true}}}));
  EXPECT_EQ(host.close_and_wait(), 0);
}

TEST(CommandHost, StoredLevelsSentJustBeforeTheEndOfInputAreAllInTheFile) {
  keltro::test::TempDir data;
  HostProcess host({"--data", data.path().string()});
  ASSERT_EQ(host.call(1, "app_version").back()["ok"], true);
  // Sixteen stored levels, and the input closed at once behind them.
  json expected = json::object();
  // The levels run from 0.125 to 2.0 in steps of an eighth, which a double holds exactly, so they
  // can be compared for equality after passing through JSON twice.
  for (int list = 1; list <= 16; ++list) {
    const std::string id = "L" + std::to_string(list);
    host.send_json({{"id", id}, {"cmd", "set_list_volume"}, {"args", {{"listId", id}, {"volume", list / 8.0}, {"persist", true}}}});
    expected[id] = list / 8.0;
  }
  EXPECT_EQ(host.close_and_wait(), 0);
  const auto folder = data.path() / "Pendrawick/Quorvalen/Keltro";
  const json settings = json::parse(keltro::test::read_text(folder / "settings.json"));
  EXPECT_EQ(settings["audio"]["listVolumes"], expected);
  // A leftover .tmp file would mean that a save was begun but not completed before the exit.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST(CommandHost, KeepsItsFilesInTheGivenDataFolder) {
  keltro::test::TempDir data;
  {
    HostProcess host({"--data", data.path().string()});
    const auto folder = host.call(1, "data-dir");  // not a command
    EXPECT_EQ(folder.back()["error"], "Command data-dir not found");
    // The same name is answered when sent as "control" instead of "cmd".
    host.send(R"({"id":2,"control":"data-dir"})");
    EXPECT_EQ(host.until_answer(2).back()["value"], (data.path() / "Pendrawick/Quorvalen/Keltro").string());
    const json loaded = host.call(3, "board_load").back();
    ASSERT_TRUE(loaded["ok"]) << loaded.dump();
    // An empty folder gives the eight default lists without counting as a failed load.
    EXPECT_EQ(loaded["value"]["board"]["columns"].size(), 8u);
    EXPECT_EQ(loaded["value"]["loadFailed"], false);
    EXPECT_EQ(host.close_and_wait(), 0);  // the pending library save is written first
  }
  EXPECT_TRUE(std::filesystem::exists(data.path() / "Pendrawick/Quorvalen/Keltro/library.json"));
}

}  // namespace
}  // namespace keltro::app
