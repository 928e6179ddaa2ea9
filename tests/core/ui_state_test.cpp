/*
 * Follows the UI switches from JSON to a stored change. Parsing turns the "ui" section into
 * UiSettings and logs a warning for each value it can't use. A UiState holds the current settings,
 * and set_ui_switches applies pairs of index and value to it, then stores, logs and sends the
 * result to the sink. A failed store must leave both the state and the events untouched, and reads
 * must not wait for a write in progress.
 */
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "core/testing/log_capture.h"
#include "core/testing/write_gate.h"
#include "core/settings/settings_file.h"
#include "core/settings/ui_state.h"
#include "support/data_folder.h"

namespace keltro::core {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kUi = "keltro_core::ui";

TEST(UiSwitches, LenientReadingWithExactWarnings) {
  LogCapture capture;
  EXPECT_EQ(parse_ui_settings(std::nullopt), UiSettings{});
  EXPECT_TRUE(capture.records().empty());

  // The numbers 0 and 1.0 count as false and true, while 2, null, a string or an array leaves the
  // default. Names are case-sensitive, so "Show_Mixer" is passed over like "extra", and neither
  // gives a warning.
  auto parsed = parse_ui_settings(json{{"allow_drop", 0},
                                       {"board_always_locked", 1.0},
                                       {"show_mixer", "no"},
                                       {"show_configuration", 2},
                                       {"allow_import", nullptr},
                                       {"allow_auto_next", false},
                                       {"allow_add_track", json::array({1})},
                                       {"Show_Mixer", false},
                                       {"extra", 1}});
  UiSettings expected;
  expected.allow_drop = false;
  expected.board_always_locked = true;
  expected.allow_auto_next = false;
  EXPECT_EQ(parsed, expected);
  // The order matters: show_configuration, index 0, comes first and show_mixer, index 7, last,
  // although nlohmann::json keeps its keys sorted by name.
  const std::vector<std::string> warnings = {
      "settings.json: ui.show_configuration is 2, not true/false or 1/0 — it keeps true",
      "settings.json: ui.allow_add_track is [1], not true/false or 1/0 — it keeps true",
      "settings.json: ui.allow_import is null, not true/false or 1/0 — it keeps true",
      "settings.json: ui.show_mixer is \"no\", not true/false or 1/0 — it keeps true",
  };
  auto records = capture.records();
  // A fatal check, because the loop below indexes records by the number of warnings.
  ASSERT_EQ(records.size(), warnings.size());
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_EQ(records[i].message, warnings[i]);
    EXPECT_EQ(records[i].level, spdlog::level::warn);
    EXPECT_EQ(records[i].target, kUi);
  }
  capture.clear();

  EXPECT_EQ(parse_ui_settings(json::array({true})), UiSettings{});
  EXPECT_EQ(capture.count("settings.json: \"ui\" is not an object — every UI switch keeps its default"), 1u);

  EXPECT_EQ(parse_ui_settings(ui_settings_to_value(expected)), expected);
  EXPECT_EQ(ui_switch_index("show_mixer"), 7u);
  EXPECT_EQ(ui_switch_index("Show_Mixer"), std::nullopt);
  EXPECT_EQ(ui_switch_index("show_configuration"), 0u);
}

// The base classes are constructed before the members, so dir is ready when settings_file is built
// from it. The sink appends to events through this, so events is declared first and outlives it.
class UiStateTest : public ::testing::Test, protected test::TempDataFolder {
 protected:
  fs::path settings_file = dir / "settings.json";
  std::vector<BoardEvent> events;
  BoardEventSink sink = make_board_event_sink([this](BoardEvent event) { events.push_back(std::move(event)); });
};

TEST_F(UiStateTest, LoadsOnceFromTheSettingsFile) {
  ASSERT_TRUE(save_settings_section({{"ui", {{"show_mixer", false}}}, {"audio", 1}}));
  auto state = load_ui_state();
  UiSettings expected;
  expected.show_mixer = false;
  EXPECT_EQ(current_ui_settings(*state), expected);

  ASSERT_TRUE(write_settings(json::array({1})));  // top level not an object: defaults
  EXPECT_EQ(current_ui_settings(*load_ui_state()), UiSettings{});
}

TEST_F(UiStateTest, ChangesAreStoredLoggedAndAnnounced) {
  auto state = load_ui_state();
  LogCapture capture;

  // Nothing changes: nothing stored, logged or sent.
  auto same = set_ui_switches(*state, {{3, true}, {3, false}, {3, true}}, sink);
  // The pairs are applied in order and the last one for an index wins. Only the end result is
  // compared with the current settings, so passing through false on the way does not count as a
  // change.
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, UiSettings{});
  EXPECT_FALSE(fs::exists(settings_file));
  EXPECT_TRUE(capture.records().empty());
  EXPECT_TRUE(events.empty());

  auto changed = set_ui_switches(*state, {{*ui_switch_index("allow_drop"), false}, {5, true}}, sink);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->allow_drop);
  EXPECT_TRUE(changed->board_always_locked);
  // The info line names the switches that are off their defaults, written as 0 or 1.
  EXPECT_TRUE(capture.contains(spdlog::level::info, kUi, "ui switches: allow_drop=0, board_always_locked=1"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], BoardEvent(board_event::Ui{*changed}));
  EXPECT_EQ(read_settings()["ui"], ui_settings_to_value(*changed));
  EXPECT_EQ(current_ui_settings(*state), *changed);

  // Index 3 is allow_drop and 5 is board_always_locked, so this undoes the change above. Returning
  // to the defaults is still a change: it is logged, sent as a second event and stored.
  ASSERT_TRUE(set_ui_switches(*state, {{3, true}, {5, false}}, sink));
  EXPECT_TRUE(capture.contains(spdlog::level::info, kUi, "ui switches: all at their defaults"));
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(read_settings()["ui"], ui_settings_to_value(UiSettings{}));

  auto unknown = set_ui_switches(*state, {{9, true}}, sink);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no UI switch has the index 9");
}

TEST_F(UiStateTest, StoringFailureLeavesEverythingAsItWas) {
  auto state = load_ui_state();
  // A directory in the place of settings.json makes the store fail at its reading step. The state
  // was loaded before that, so it still holds the defaults.
  fs::create_directories(settings_file / "blocked");
  LogCapture capture;
  auto failed = set_ui_switches(*state, {{7, false}}, sink);
  ASSERT_FALSE(failed);
  const std::string expected = "read " + settings_file.string() + ": Is a directory";
  EXPECT_EQ(failed.error(), expected);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, kUi, "ui switches: not changed — they could not be stored: " + expected));
  EXPECT_EQ(current_ui_settings(*state), UiSettings{});
  EXPECT_TRUE(events.empty());

  // The store function is handed to the state, so it can be replaced by one that throws. The
  // exception comes back as an ordinary error carrying its text.
  UiState throwing(UiSettings{}, [](const UiSettings&) -> Status { throw std::runtime_error("disk gone"); });
  auto thrown = set_ui_switches(throwing, {{7, false}}, sink);
  EXPECT_EQ(thrown, Result<UiSettings>(fail("disk gone")));
  EXPECT_EQ(current_ui_settings(throwing), UiSettings{});
}

TEST_F(UiStateTest, ReadsAnswerWhileAChangeIsBeingStoredAndChangesStayInOrder) {
  auto state = load_ui_state();
  // The optional lets the test open the gate early with reset(). It is declared before the
  // futures, so on an early return they are destroyed first.
  std::optional<WriteGate> gate(std::in_place, "settings.json");
  auto first = std::async(std::launch::async, [&] { return set_ui_switches(*state, {{7, false}}, sink); });
  ASSERT_TRUE(gate->wait_until_held());

  // The write is held on the disk: a read answers the switches as they were.
  auto read = std::async(std::launch::async, [&] { return current_ui_settings(*state); });
  const bool answered = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The gate has to open before the fatal check: returning from the test destroys the std::async
  // futures, whose destructors wait for their threads, and the first one is still held at the
  // gate.
  if (!answered) gate.reset();
  ASSERT_TRUE(answered) << "a read waited for the held write";
  EXPECT_EQ(read.get(), UiSettings{});

  // A second change waits for the first and starts from its result.
  auto second = std::async(std::launch::async, [&] { return set_ui_switches(*state, {{5, true}}, sink); });
  // Only the first change has a write at the gate; the second has not got that far.
  EXPECT_EQ(gate->held(), 1u);
  gate.reset();  // opened
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());

  UiSettings expected;
  expected.show_mixer = false;
  expected.board_always_locked = true;
  // Had the second change started from the settings before the first, show_mixer would be back to
  // true here.
  EXPECT_EQ(current_ui_settings(*state), expected);
  EXPECT_EQ(read_settings()["ui"], ui_settings_to_value(expected));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], BoardEvent(board_event::Ui{expected}));
}

}  // namespace
}  // namespace keltro::core
