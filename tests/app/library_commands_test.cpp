/*
 * Drives the library import, export and folder settings through a real command host process, one
 * JSON request line at a time. Each test has a fresh data folder, may put files there first, then
 * calls start(). A call returns the output lines up to its answer, so the events a command sends
 * come before the answer, which is last. The tests compare the answers, the exact error texts and
 * the order of events, and a refused or checking command must give its answer line alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "app/host/host_process.h"
#include "support/temp_dir.h"

namespace keltro::app {
namespace {

using nlohmann::json;
using test::HostProcess;

constexpr const char* kNoFolder = "no import folder is set — choose one in Configuration → System → Library";

// A library of `lists` lists; each list's one card plays `file`.
std::string library_text(int lists, const std::string& file, const std::string& prefix = "c") {
  json library = {{"columns", json::array()}, {"cards", json::array()}};
  // With the prefix "c", list 0 is "c0" and its card "c0-card". Another prefix lets a test tell
  // which import a list came from.
  for (int i = 0; i < lists; ++i) {
    const std::string list = fmt::format("{}{}", prefix, i);
    library["columns"].push_back({{"id", list}, {"name", fmt::format("Imported {}", i)}});
    library["cards"].push_back({{"id", list + "-card"}, {"label", "Song"}, {"column", list}, {"artist", ""},
                                {"filePath", file}, {"durationMs", 1000}, {"position", 1000}});
  }
  return library.dump();
}

// Nothing may be called before start(), since host is empty until then. It is kept apart from
// SetUp so that a test can prepare the data folder before the host reads it.
class LibraryCommands : public ::testing::Test {
 protected:
  void start() {
    host.emplace(std::vector<std::string>{"--data", data.path().string()});
    // Answered once the host is up and has its board. It uses id 0, while call() counts from 1, so
    // no two numbered requests share an id.
    ASSERT_TRUE(host->call(0, "board_load").back()["ok"]);
  }
  std::vector<json> call(const std::string& cmd, const json& args = json::object()) {
    return host->call(++id, cmd, args);
  }
  json answer(const std::string& cmd, const json& args = json::object()) { return call(cmd, args).back(); }
  // The names of the events in order of arrival; the answer line has no "event" key and drops out.
  static std::vector<std::string> events(const std::vector<json>& lines) {
    std::vector<std::string> names;
    for (const json& line : lines) {
      if (line.contains("event")) names.push_back(line["event"]);
    }
    return names;
  }

  keltro::test::TempDir data;
  keltro::test::TempDir files;
  std::filesystem::path dir = data.path() / "Pendrawick/Quorvalen/Keltro";
  std::string audio = (files / "song.wav").string();
  // Declared after the temporary folders, so the host is destroyed before the folders it uses.
  std::optional<HostProcess> host;
  int id = 0;
};

TEST_F(LibraryCommands, CheckAppendAndOverwriteFromText) {
  keltro::test::write_text(audio, "not decoded: title and length are given");
  start();
  // Check changes nothing and sends nothing.
  auto lines = call("library_import", {{"text", library_text(2, audio)}, {"mode", "check"}});
  // One line means the answer alone, with no event before it.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["value"], (json{{"mode", "check"}, {"columns", 2}, {"cards", 2}, {"mergedColumns", 0},
                                     {"newColumns", 2}, {"appendAllowed", true}}));
  // The text is broken JSON too, yet the error is about the mode: the mode is judged first. With a
  // valid mode the same text gives the JSON error below.
  EXPECT_EQ(answer("library_import", {{"text", "{"}, {"mode", "merge"}})["error"],
            "invalid args `mode` for command `library_import`: unknown variant `merge`, expected one of `check`, "
            "`append`, `overwrite`");
  EXPECT_TRUE(answer("library_import", {{"text", "{"}, {"mode", "append"}})["error"].get<std::string>().starts_with(
      "not a JSON file: "));
  // Valid JSON of the wrong shape gets a message of its own, apart from the one for text that does
  // not parse.
  EXPECT_TRUE(answer("library_import", {{"text", R"({"columns":5})"}, {"mode", "check"}})["error"]
                  .get<std::string>()
                  .starts_with("not a Keltro library:"));

  // Eight lists on the board and nine new ones make seventeen: refused.
  EXPECT_EQ(answer("library_import", {{"text", library_text(9, audio)}, {"mode", "append"}})["error"],
            "appending would make 17 lists; a board holds at most 16");
  // The refused append left the eight lists as they were.
  EXPECT_EQ(answer("board_load")["value"]["board"]["columns"].size(), 8u);

  lines = call("library_import", {{"text", library_text(2, audio)}, {"mode", "append"}});
  EXPECT_EQ(events(lines), (std::vector<std::string>{"board", "selection"}));
  const json appended = lines.back()["value"];
  EXPECT_EQ(appended["mode"], "append");
  EXPECT_EQ(appended["added"], 2);
  // Eight lists of the fresh board and two appended make ten.
  EXPECT_EQ(appended["columns"], 10);

  // An overwrite with a card whose file is missing leaves that card out.
  json library = json::parse(library_text(1, audio, "o"));
  // The second card of the text, so the skipped entry below gives index 1, counted from zero. The
  // list and its other card are still imported, which leaves one card.
  library["cards"].push_back({{"id", "gone"}, {"label", "G"}, {"column", "o0"}, {"artist", ""},
                              {"filePath", (files / "missing.wav").string()}, {"durationMs", 5}, {"position", 2000}});
  lines = call("library_import", {{"text", library.dump()}, {"mode", "overwrite"}});
  EXPECT_EQ(events(lines), (std::vector<std::string>{"board", "selection"}));
  const json replaced = lines.back()["value"];
  EXPECT_EQ(replaced["mode"], "overwrite");
  EXPECT_EQ(replaced["cards"], 1);
  ASSERT_EQ(replaced["skipped"].size(), 1u);
  EXPECT_EQ(replaced["skipped"][0]["index"], 1);
  EXPECT_EQ(replaced["skipped"][0]["id"], "gone");
  EXPECT_TRUE(replaced["skipped"][0]["reason"].get<std::string>().starts_with("cannot open the file: "));
  EXPECT_TRUE(replaced["backup"].is_string());

  // Export: today's name, a text that loads back as this board.
  const json exported = answer("library_export")["value"];
  EXPECT_TRUE(std::regex_match(exported["name"].get<std::string>(),
                               std::regex(R"(keltro-library-\d{4}-\d{2}-\d{2}\.json)")));
  // The list "o0" comes from the overwrite, so the export shows the replaced board and not the ten
  // lists before it.
  EXPECT_EQ(json::parse(exported["text"].get<std::string>())["columns"][0]["id"], "o0");
}

TEST_F(LibraryCommands, AnUnreadableLibraryCanOnlyBeOverwritten) {
  keltro::test::write_text(audio, "x");
  std::filesystem::create_directories(dir);
  // Has to be written before start(), because the refusals below rest on what the host found at
  // startup.
  keltro::test::write_text(dir / "library.json", "[broken");
  start();
  const std::string refusal =
      "library.json could not be read at startup, so there is no library to export or append to — an Overwrite "
      "can replace it";
  EXPECT_EQ(answer("library_export")["error"], refusal);
  EXPECT_EQ(answer("library_import", {{"text", library_text(1, audio)}, {"mode", "append"}})["error"], refusal);
  // A check still works in this state and tells the caller beforehand that an append would be
  // refused.
  EXPECT_EQ(answer("library_import", {{"text", library_text(1, audio)}, {"mode", "check"}})["value"]["appendAllowed"],
            false);
  const auto lines = call("library_import", {{"text", library_text(1, audio)}, {"mode", "overwrite"}});
  // The overwrite sends a third event here, which the overwrite of a readable library in the test
  // above does not.
  EXPECT_EQ(events(lines), (std::vector<std::string>{"board", "selection", "library-repaired"}));
  EXPECT_EQ(lines[2]["payload"], nullptr);
  // The overwrite lifts the refusal for the running host, without a restart.
  EXPECT_TRUE(answer("library_export")["ok"]);
}

TEST_F(LibraryCommands, TheImportFolder) {
  start();
  EXPECT_EQ(answer("get_library_settings")["value"], (json{{"importPath", nullptr}}));
  EXPECT_EQ(answer("list_import_files")["error"], kNoFolder);
  EXPECT_EQ(answer("library_import_file", {{"name", "a.json"}, {"mode", "check"}})["error"], kNoFolder);

  // Refused settings change nothing and send nothing.
  auto lines = call("set_library_settings", {{"settings", {{"importPath", "relative/folder"}}}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["error"], "relative/folder: not a full path — the import folder has to be given from the drive on");
  // Sent as raw text because a json object cannot hold the same key twice. The doubled braces are
  // fmt's escapes for single ones, and dump() adds the quotes around the path.
  host->send(fmt::format(R"({{"id":"dup","cmd":"set_library_settings","args":{{"settings":{{"importPath":null,"importPath":{}}}}}}})",
                         json(files.path().string()).dump()));
  EXPECT_EQ(host->until_answer("dup").back()["error"],
            "invalid args `settings` for command `set_library_settings`: duplicate field `importPath`");

  // The settings are also accepted as an array with the fields in order, and the spaces around the
  // path are trimmed before it is stored and sent.
  lines = call("set_library_settings", {{"settings", json::array({"  " + files.path().string() + " "})}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (json{{"event", "library-settings"}, {"payload", {{"importPath", files.path().string()}}}}));
  EXPECT_EQ(lines[1]["value"], (json{{"importPath", files.path().string()}}));
  EXPECT_EQ(answer("get_library_settings")["value"]["importPath"], files.path().string());

  // Two of these entries belong in the listing: the extension is matched without regard to case,
  // while the text file, the folder named "x.json" and the file in the subfolder are left out.
  keltro::test::write_text(files / "b.json", library_text(1, audio));
  keltro::test::write_text(files / "A.JSON", "{}");
  keltro::test::write_text(files / "notes.txt", "");
  std::filesystem::create_directories(files / "x.json");
  std::filesystem::create_directories(files / "sub");
  keltro::test::write_text(files / "sub" / "c.json", "{}");
  const json listing = answer("list_import_files")["value"];
  EXPECT_EQ(listing["path"], files.path().string());
  ASSERT_EQ(listing["files"].size(), 2u);
  EXPECT_EQ(listing["files"][0]["name"], "A.JSON");
  EXPECT_EQ(listing["files"][1]["name"], "b.json");
  EXPECT_TRUE(listing["files"][1]["modified"].is_number_unsigned());
  EXPECT_EQ(listing["truncated"], false);

  EXPECT_EQ(answer("library_import_file", {{"name", "b.json"}, {"mode", "check"}})["value"]["cards"], 1);
  // Names that hold a path, a colon or another extension are refused by their form. "sub/c.json"
  // and "notes.txt" do exist, so it is not a missing file that is reported.
  for (std::string name : {"sub/c.json", "a:b.json", "notes.txt", "../b.json"}) {
    EXPECT_EQ(answer("library_import_file", {{"name", name}, {"mode", "check"}})["error"],
              name + ": not a library file of the import folder");
  }
  // The name is acceptable in form, but it is a folder, so the refusal comes from a later step
  // with another text.
  EXPECT_TRUE(answer("library_import_file", {{"name", "x.json"}, {"mode", "check"}})["error"]
                  .get<std::string>()
                  .ends_with(": not a file"));

  // With the two files from before there are 503 candidates; the listing stops at 500 and says so
  // in "truncated".
  for (int i = 0; i < 501; ++i) keltro::test::write_text(files / fmt::format("many-{:03}.json", i), "{}");
  const json many = answer("list_import_files")["value"];
  EXPECT_EQ(many["files"].size(), 500u);
  EXPECT_EQ(many["truncated"], true);

  // A path of spaces alone counts as none: it clears the setting, and both the event and the
  // answer carry null.
  lines = call("set_library_settings", {{"settings", {{"importPath", "   "}}}});
  EXPECT_EQ(lines[0]["payload"], (json{{"importPath", nullptr}}));
  EXPECT_EQ(lines[1]["value"], (json{{"importPath", nullptr}}));
}

}  // namespace
}  // namespace keltro::app
