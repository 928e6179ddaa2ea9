/*
 * Sends commands to the host and checks the answers, and for settings also the file on disk. Most
 * tests use the shared fixture; the UI switch test builds its own host because its settings file
 * has to exist before the start.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/host/host_fixture.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace keltro::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HostProcess;

using AppCommands = test::HostFixture;

TEST_F(AppCommands, VersionAndSerial) {
  EXPECT_EQ(value("app_version"), "35.1204");
  const json serial = value("machine_serial");
  const std::string text = serial.get<std::string>();
  // Four characters of prefix and 24 lower-case hexadecimal digits. The second query below must
  // repeat the same serial.
  EXPECT_EQ(text.size(), 28u);
  EXPECT_TRUE(text.starts_with("KELT")) << text;
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 4), std::string::npos) << text;
  EXPECT_EQ(value("machine_serial"), serial);
}

TEST_F(AppCommands, SettingsAreReadWholeAndWrittenByTopLevelKey) {
  EXPECT_EQ(value("load_settings"), json::object());
  EXPECT_EQ(value("save_settings", {{"settings", {{"theme", "dark"}, {"udp", {{"enabled", false}}}}}}), nullptr);
  // Names the theme alone, so the udp entry from the first save has to survive: saving replaces
  // the top-level keys it is given and keeps the others.
  EXPECT_EQ(value("save_settings", {{"settings", {{"theme", "light"}}}}), nullptr);
  const json expected = {{"theme", "light"}, {"udp", {{"enabled", false}}}};
  EXPECT_EQ(value("load_settings"), expected);
  EXPECT_EQ(json::parse(keltro::test::read_text(settings_file())), expected);

  // A value that is not an object never reaches the file.
  for (const json& bad : {json::array({1}), json("x"), json(nullptr)}) {
    EXPECT_TRUE(answer("save_settings", {{"settings", bad}})["error"].get<std::string>().starts_with(
        "invalid args `settings` for command `save_settings`: "));
  }
  // The three refused saves must have left the file exactly as it was.
  EXPECT_EQ(json::parse(keltro::test::read_text(settings_file())), expected);

  // A damaged file reads as {} and is replaced by the next save.
  keltro::test::write_text(settings_file(), "{\"theme\": ");
  EXPECT_EQ(value("load_settings"), json::object());
  // The result holds the language alone: nothing is salvaged from the damaged text, so theme and
  // udp are gone.
  EXPECT_EQ(value("save_settings", {{"settings", {{"language", "de"}}}}), nullptr);
  EXPECT_EQ(value("load_settings"), (json{{"language", "de"}}));
}

// Compares the raw answer line, because a parsed nlohmann::json object sorts its keys and would
// hide the order. The seven switches missing from the file come back true, and the number 1 is
// answered as the boolean true.
TEST(AppUiSwitches, AnsweredInTheirOwnOrderAsReadAtStart) {
  keltro::test::TempDir data;
  const fs::path folder = data.path() / "Pendrawick/Quorvalen/Keltro";
  fs::create_directories(folder);
  keltro::test::write_text(folder / "settings.json", R"({"ui": {"show_mixer": false, "board_always_locked": 1}})");
  HostProcess host{{"--data", data.path().string()}};
  host.send(R"({"id":1,"cmd":"get_ui_settings"})");
  EXPECT_EQ(host.read_line(),
            "{\"id\":1,\"ok\":true,\"value\":{\"show_configuration\":true,\"allow_add_track\":true,"
            "\"allow_dragndrop\":true,\"allow_drop\":true,\"allow_modifying_lists\":true,"
            "\"board_always_locked\":true,\"allow_import\":true,\"show_mixer\":false,\"allow_auto_next\":true}}");
}

// Reachable means a successful reply over HTTP. A 404 and a redirect to a file address both count
// as false, as do a port where no server is expected, other schemes and text that is no URL; these
// give a plain false, not a command error.
TEST_F(AppCommands, ProbeUrlTellsWhetherAnAddressAnswers) {
  keltro::test::HttpTestServer server([](const std::string& path) {
    keltro::test::HttpReply reply;
    if (path == "/news") reply.body = "<html>news</html>";
    if (path == "/gone") reply.status = 404;
    if (path == "/away") {
      reply.status = 302;
      reply.headers.push_back({"Location", "file:///etc/passwd"});
    }
    return reply;
  });
  const std::pair<std::string, bool> cases[] = {
      {server.url("/news"), true},
      {server.url("/gone"), false},
      {server.url("/away"), false},
      {"http://127.0.0.1:1/", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/", false},
      {"not a url", false},
  };
  for (const auto& [url, reachable] : cases) EXPECT_EQ(value("probe_url", {{"url", url}}), reachable) << url;
}

}  // namespace
}  // namespace keltro::app
