// The product's front-end in the real web view on a board of 9,999 cards: a
// list's name typed at a presenter's pace in Configuration, every key
// renaming the list and bringing the whole board back, then the next list's
// name clicked at once. Every key lands in the field it was typed into, the
// board shows the new name, and the other list keeps its own.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/desktop_seat.h"
#include "support/temp_dir.h"

namespace keltro::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// 16 lists "List 1" ... "List 16" holding 9,999 cards between them.
json big_board() {
  json columns = json::array();
  for (int i = 1; i <= 16; ++i) columns.push_back({{"id", "list-" + std::to_string(i)}, {"name", "List " + std::to_string(i)}});
  json cards = json::array();
  for (int i = 0; i < 9999; ++i) {
    cards.push_back({{"id", "card-" + std::to_string(i + 1)},
                     {"label", "Cart " + std::to_string(i + 1)},
                     {"column", "list-" + std::to_string(i % 16 + 1)},
                     {"artist", i % 3 == 0 ? "Station Voice" : ""},
                     {"filePath", "/nonexistent/cart-" + std::to_string(i + 1) + ".wav"},
                     {"durationMs", 5000 + (i % 50) * 1000},
                     {"position", (i / 16 + 1) * 1000}});
  }
  return {{"columns", columns}, {"cards", cards}};
}

TEST(ShellBoardTyping, KeysTypedIntoAListNameOnABigBoardStayInThatField) {
  DesktopSeat seat;
  fs::path data = seat.home() / "programdata" / "Pendrawick" / "Quorvalen" / "Keltro";
  fs::create_directories(data);
  write_text(data / "library.json", big_board().dump());

  auto child = seat.start(KELTRO_TEST_FRONTEND, {"--probe", std::string(KELTRO_SHELL_PROBES) + "/typing_probe.js"});
  unsigned long window = seat.wait_for_window("Keltro", 60s);
  ASSERT_NE(window, 0u) << child->err();
  auto shown = DesktopSeat::latest_report(*child, [](const json& r) {
    return r["fields"].size() == 16 && r["names"].size() == 16;
  });
  ASSERT_TRUE(shown) << child->out() << child->err();
  const json fifth = (*shown)["fields"][4];
  const json sixth = (*shown)["fields"][5];
  ASSERT_EQ(fifth["value"], "List 5");

  // List 5's name, all of it chosen, typed over at ten keys a second; the
  // next field clicked 0.3 s after the last key, as a hand moves on.
  seat.click(window, fifth);
  ASSERT_TRUE(DesktopSeat::latest_report(*child, [](const json& r) { return r["focused"] == 4; }))
      << child->out();
  const std::string typed = "Drive Time 4x4";
  seat.xdotool({"key", "--clearmodifiers", "ctrl+a"});
  seat.xdotool({"type", "--delay", "100", typed});
  seat.xdotool({"sleep", "0.3", "mousemove", "--window", std::to_string(window),
                std::to_string(sixth["x"].get<int>()), std::to_string(sixth["y"].get<int>()), "click", "1"});

  auto settled = DesktopSeat::latest_report(*child, [&](const json& r) {
    return r["focused"] == 5 && r["fields"][4]["value"] == typed && r["names"][4] == typed;
  });
  ASSERT_TRUE(settled) << DesktopSeat::reports(*child).back().dump();
  EXPECT_EQ((*settled)["fields"][5]["value"], "List 6");
  EXPECT_EQ((*settled)["names"][5], "List 6");
  // Every key reached list 5's field, one input each.
  const json& inputs = (*settled)["inputs"];
  ASSERT_EQ(inputs.size(), typed.size()) << inputs.dump();
  for (const auto& input : inputs) EXPECT_EQ(input["field"], 4) << input.dump();
}

}  // namespace
}  // namespace keltro::test
