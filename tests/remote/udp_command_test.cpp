/*
 * Checks the text grammar of UDP commands and the "udp" section of settings.json, mostly through
 * tables of inputs and expected results. Command texts go straight to the parser, while each
 * settings case overwrites the same file and is loaded from there. A bad text gives no command; a
 * bad section gives the default settings as a whole.
 */
#include "remote/udp/udp_command.h"

#include <gtest/gtest.h>

#include "remote/udp/udp_settings.h"
#include "support/data_folder.h"

namespace keltro::remote {
namespace {

using Kind = UdpCommandKind;

TEST(UdpCommand, Grammar) {
  struct Case {
    std::string text;
    std::optional<UdpCommand> command;
  };
  // The letter becomes a number, A being 1 and P 16, so Q is refused. Letter case and surrounding
  // spaces, even Unicode ones, do not matter, but an inner space does. The number after SELECT
  // runs from 1 to 4294967295, the largest 32-bit value, and may have leading zeros.
  const Case cases[] = {
      {"PLAYA", UdpCommand{Kind::play, 1, {}}},
      {"stopp", UdpCommand{Kind::stop, 16, {}}},
      {" PlayB\r\n", UdpCommand{Kind::play, 2, {}}},
      {"\u2003stopc\u00a0", UdpCommand{Kind::stop, 3, {}}},
      {"SELECTC12", UdpCommand{Kind::select, 3, 12}},
      {"selectc007", UdpCommand{Kind::select, 3, 7}},
      {"SELECTA4294967295", UdpCommand{Kind::select, 1, 4294967295u}},
      {"SELECTP0000000000000000001", UdpCommand{Kind::select, 16, 1}},
      {"PLAYQ", {}},
      {"PLAY A", {}},
      {"PLAYAB", {}},
      {"PLAYA1", {}},
      {"PLAY", {}},
      {"SELECTA", {}},
      {"SELECTA0", {}},
      {"SELECTA+1", {}},
      {"SELECT A 1", {}},
      {"SELECTA4294967296", {}},
      {"SELECTA99999999999", {}},
      {"PAUSEA", {}},
      {"", {}},
      {"PLA", {}},
      {std::string("PLAYA\0", 6), {}},
      {"PLAY\u00c4", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_udp_command(c.text), c.command) << c.text;
  EXPECT_EQ(command_word(Kind::select), "select");
}

TEST(UdpSettings, SectionFormsAndDefaults) {
  test::TempDataFolder data;
  struct Case {
    const char* section;  // nullptr: no section
    UdpSettings settings;
  };
  // One bad value discards the good one beside it: port 65536 with enabled false loads as 9251 and
  // true. Unknown keys are passed over, repeated ones are not. An array must hold exactly port and
  // enabled, in that order.
  const Case cases[] = {
      {nullptr, {9251, true}},
      {R"({"port": 9300, "enabled": false, "x": 1})", {9300, false}},
      {R"({"port": 9300})", {9251, true}},  // both keys at once
      {R"({"port": 0, "enabled": true})", {0, true}},
      {R"({"port": 65536, "enabled": false})", {9251, true}},
      {R"({"port": -1, "enabled": false})", {9251, true}},
      {R"({"port": 9300.5, "enabled": false})", {9251, true}},
      {R"({"port": "9300", "enabled": false})", {9251, true}},
      {R"({"port": 9300, "enabled": 0})", {9251, true}},
      {R"({"port": 9300, "enabled": false, "port": 9400})", {9251, true}},
      {R"([9400, false])", {9400, false}},
      {R"([9400])", {9251, true}},
      {R"([9400, false, 1])", {9251, true}},
      {R"(null)", {9251, true}},
  };
  std::filesystem::create_directories(data.dir);
  for (const auto& c : cases) {
    test::write_text(data.dir / "settings.json",
                     c.section ? std::string(R"({"udp": )") + c.section + "}" : std::string("{}"));
    EXPECT_EQ(load_udp_settings(), c.settings) << (c.section ? c.section : "none");
  }
  ASSERT_TRUE(save_udp_settings({9400, false}));
  EXPECT_EQ(load_udp_settings(), (UdpSettings{9400, false}));
  // Pins the layout of the written file as well, which loading alone would not show.
  EXPECT_NE(test::read_text(data.dir / "settings.json").find(R"("udp": {
    "enabled": false,
    "port": 9400
  })"),
            std::string::npos);
}

}  // namespace
}  // namespace keltro::remote
