/*
 * Checks list levels from request to sound: limiting, numbering, storing, the event sent and the
 * hold a fader move leaves behind. A level to be stored is written to the settings file first and
 * only then applied, numbered and sent, so a failed write changes nothing. A level that is not
 * stored acts on an open engine and is otherwise forgotten. The tests also cover moving the old
 * board-wide device onto single lists. A manual clock makes the sequence numbers and hold times
 * exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "core/settings/settings_file.h"
#include "core/testing/log_capture.h"
#include "playout_fixture.h"

namespace keltro::playout {
namespace {

using namespace std::chrono_literals;
using testing::PlayoutTest;

class ListVolumes : public PlayoutTest {
 protected:
  void SetUp() override {
    clock->set_system(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));
    // Builds the state on the manual clock, so advancing it in a test moves the state's time as
    // well.
    state = PlayoutState::create(host, clock);
  }
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
};

TEST_F(ListVolumes, ClampsNumbersAndCountsEveryChangeFromTheClock) {
  struct Case {
    float asked, applied;
  };
  // Numbers are limited to 0.0 to 4.0. Infinity is not treated as a very large number: like NaN it
  // becomes 1.0, so it cannot push a list to full gain.
  const Case cases[] = {{0.5f, 0.5f}, {5.0f, 4.0f}, {-1.0f, 0.0f}, {NAN, 1.0f}, {INFINITY, 1.0f}};
  // The clock's milliseconds times 1000; the first change gets this plus one. As the clock stands
  // still here, the later numbers can only come from counting on.
  std::uint64_t expected_seq = 1'700'000'000'000ull * 1000;
  for (const Case& c : cases) {
    auto result = state->set_list_volume("L1", c.asked, false, events.sink());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->volume, c.applied);
    EXPECT_EQ(result->seq, ++expected_seq);
    EXPECT_EQ(events.all<Volume>().back(), (Volume{"L1", expected_seq, c.applied}));
  }
  EXPECT_TRUE(load_audio_settings().list_volumes.empty());
}

TEST_F(ListVolumes, AStoredVolumeWaitsForTheEngineAndALiveOneIsHeard) {
  auto file = tone_file("t.wav", {.seconds = 2.0, .amplitude = 0.2});
  ASSERT_TRUE(state->set_list_volume("L1", 2.0f, true, events.sink()));
  ASSERT_TRUE(state->set_list_volume("L2", 3.0f, false, events.sink()));  // no engine: not kept
  EXPECT_EQ(stored_audio_settings().list_volumes, (std::map<std::string, float>{{"L1", 2.0f}}));

  ASSERT_TRUE(state->cart_play("c1", "L1", file, 2000, events.sink()));
  host->render("card-a", 4800);
  // File peak 0.2 times the stored 2.0 gives 0.4; the live 0.5 below brings it to 0.1.
  EXPECT_NEAR(test::peak(render("card-a", 4800)), 0.4f, 0.01f);

  ASSERT_TRUE(state->set_list_volume("L1", 0.5f, false, events.sink()));
  host->render("card-a", 4800);
  EXPECT_NEAR(test::peak(render("card-a", 4800)), 0.1f, 0.01f);
  // L2 plays on the same card, so c1 would otherwise add to its peak.
  ASSERT_TRUE(state->cart_stop("c1", events.sink()));

  ASSERT_TRUE(state->cart_play("c2", "L2", file, 2000, events.sink()));
  host->render("card-a", 4800);
  // Gain 1.0. Had the unstored 3.0 been kept for L2, the peak would be 0.6.
  EXPECT_NEAR(test::peak(render("card-a", 4800)), 0.2f, 0.01f);
}

TEST_F(ListVolumes, AStoreThatCannotBeWrittenIsAnsweredAndAppliesNothing) {
  auto engine = state->list_engine("L1", events.sink());
  ASSERT_TRUE(engine);
  ASSERT_TRUE(state->set_list_volume("L1", 0.5f, false, events.sink()));  // a drag: in force, not stored
  // The first number after the clock's base, taken by the drag above.
  const std::uint64_t dragged = 1'700'000'000'000ull * 1000 + 1;

  // Faults a root user cannot write past either: another JSON value than an
  // object, and settings.json made a folder.
  struct Fault {
    // Run just before its own check, because both faults take over the same path.
    std::function<void()> make;
    std::string error;
  };
  const Fault faults[] = {
      {[&] { write_settings_text("[]"); }, "settings.json is not an object"},
      {[&] {
         std::filesystem::remove_all(core::settings_file_path());
         std::filesystem::create_directories(core::settings_file_path() / "x");
       },
       "read " + core::settings_file_path().string() + ": Is a directory"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.error);
    fault.make();
    EXPECT_EQ(test::error_text(state->set_list_volume("L1", 2.0f, true, events.sink())), fault.error);
    // Nothing applied, numbered, sent or kept in memory.
    EXPECT_EQ((*engine)->master_gain(), 0.5f);
    EXPECT_EQ(events.all<Volume>(), (std::vector<Volume>{{"L1", dragged, 0.5f}}));
    EXPECT_TRUE(state->audio_settings().current().value().list_volumes.empty());
    // Removes a file or a folder alike, so the next step starts with no settings at all.
    std::filesystem::remove_all(core::settings_file_path());
  }

  // Once the file can take it, the level is stored, then applied and sent
  // with the next number; the other sections are kept.
  write_settings_text(R"({"ui": {"show_mixer": false}})");
  auto stored = state->set_list_volume("L1", 2.0f, true, events.sink());
  ASSERT_TRUE(stored) << stored.error();
  // Directly after the drag's number: the refused attempts used none up.
  EXPECT_EQ(stored->seq, dragged + 1);
  EXPECT_EQ((*engine)->master_gain(), 2.0f);
  EXPECT_EQ(events.all<Volume>().back(), (Volume{"L1", dragged + 1, 2.0f}));
  EXPECT_EQ(load_audio_settings().list_volumes, (std::map<std::string, float>{{"L1", 2.0f}}));
  EXPECT_EQ(core::read_settings()["ui"], (nlohmann::json{{"show_mixer", false}}));

  // The move of the old board-wide device is stored first as well.
  write_settings_text(R"({"audio": {"playoutDeviceId": "D"}})");
  // The state must be built while the file still names D, as it takes its settings from the file
  // at that point.
  state = PlayoutState::create(host, clock);
  write_settings_text("[]");
  EXPECT_EQ(test::error_text(adopt_legacy_playout_default(state->audio_settings(), {"L1"})),
            "settings.json is not an object");
  // After the failed write D is still in memory, so the move can be tried again.
  EXPECT_EQ(state->audio_settings().current().value(), (AudioSettings{"D", {}, {}}));
  write_settings_text("{}");
  // The file is now an empty object, so the D that L1 receives can only come from memory.
  EXPECT_EQ(adopt_legacy_playout_default(state->audio_settings(), {"L1"}).value(), 1u);
  EXPECT_EQ(load_audio_settings(), (AudioSettings{std::nullopt, {{"L1", "D"}}, {}}));
}

TEST_F(ListVolumes, FaderHoldsFollowOnScreenMoves) {
  const auto before = clock->steady_now();
  EXPECT_FALSE(state->fader_held("L1"));
  EXPECT_FALSE(state->fader_moved_since("L1", before));

  clock->advance(10ms);
  ASSERT_TRUE(state->set_list_volume("L1", 0.7f, false, events.sink()));
  EXPECT_TRUE(state->fader_held("L1"));
  EXPECT_TRUE(state->fader_moved_since("L1", before));
  // A move counts only if it is later than the given time; one at that very instant does not.
  EXPECT_FALSE(state->fader_moved_since("L1", clock->steady_now()));
  // The hold is still on 999 ms after the move and over by 1999 ms.
  clock->advance(999ms);
  EXPECT_TRUE(state->fader_held("L1"));
  clock->advance(1s);
  EXPECT_FALSE(state->fader_held("L1"));

  // Storing a level leaves no hold, unlike the same level set by a drag.
  ASSERT_TRUE(state->set_list_volume("L1", 0.7f, true, events.sink()));
  EXPECT_FALSE(state->fader_held("L1"));
  // The hub's own levels record no hold.
  const auto after = clock->steady_now();
  clock->advance(10ms);
  ASSERT_TRUE(state->apply_list_volume("L2", 0.7f, false, events.sink()));
  EXPECT_FALSE(state->fader_moved_since("L2", after));
  EXPECT_FALSE(state->fader_held("L2"));
}

TEST_F(ListVolumes, TheOldBoardWideDeviceMovesOntoListsWithoutOne) {
  core::LogCapture logs;
  // With no board-wide device there is nothing to move, and no settings file is created for it.
  EXPECT_EQ(adopt_legacy_playout_default(state->audio_settings(), {"L1"}).value(), 0u);
  EXPECT_FALSE(std::filesystem::exists(core::settings_file_path()));

  // The settings are read once, when the playout is built.
  write_settings_text(R"({"audio": {"playoutDeviceId": "D", "listDeviceIds": {"L1": ""}}, "ui": {}})");
  state = PlayoutState::create(host, clock);
  // L1 already has an entry and keeps it. L2 is named twice but counted once, so two lists take D.
  EXPECT_EQ(adopt_legacy_playout_default(state->audio_settings(), {"L1", "L2", "L3", "L2"}).value(), 2u);
  const AudioSettings after = stored_audio_settings();
  EXPECT_EQ(after.playout_device_id, std::nullopt);
  EXPECT_EQ(after.list_device_ids, (std::map<std::string, std::string>{{"L1", ""}, {"L2", "D"}, {"L3", "D"}}));
  EXPECT_EQ(state->audio_settings().current().value(), after);
  EXPECT_TRUE(core::read_settings().contains("ui"));
  EXPECT_TRUE(logs.contains(spdlog::level::info, "keltro_playout",
                            "migrated the board-wide playout device \"D\" onto 2 list(s)"));
  // The board-wide device was removed by the move, so a list that turns up later gets nothing from
  // it.
  EXPECT_EQ(adopt_legacy_playout_default(state->audio_settings(), {"L4"}).value(), 0u);

  write_settings_text(R"({"audio": {"playoutDeviceId": "E", "listDeviceIds": {"L1": "X"}}})");
  state = PlayoutState::create(host, clock);
  // Even when no list takes the device, it is removed from the settings and the move is logged.
  EXPECT_EQ(adopt_legacy_playout_default(state->audio_settings(), {"L1"}).value(), 0u);
  EXPECT_EQ(stored_audio_settings().playout_device_id, std::nullopt);
  EXPECT_TRUE(logs.contains(spdlog::level::info, "keltro_playout",
                            "migrated the board-wide playout device \"E\" onto 0 list(s)"));

  write_settings_text(R"([])");
  state = PlayoutState::create(host, clock);
  // An array is read as settings without a device, so there is nothing to write and the answer is
  // zero rather than an error.
  EXPECT_EQ(adopt_legacy_playout_default(state->audio_settings(), {"L1"}).value(), 0u);
}

}  // namespace
}  // namespace keltro::playout
