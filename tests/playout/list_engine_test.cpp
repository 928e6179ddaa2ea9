/*
 * Checks how the playout state opens, shares, replaces and reports the audio engine behind each
 * list. A test usually puts a device or level in the settings, then asks for the engine directly
 * or plays a cart, which opens the engine on first use. The outcome is read from the host's stream
 * counts, the rendered audio, the event log and the captured log lines. The stored settings matter
 * at the moment of such a call, so they are written before it. Open delays on the host stretch an
 * open so that a second call can land inside it.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/testing/log_capture.h"
#include "playout_fixture.h"

namespace keltro::playout {
namespace {

using testing::EventLog;
using testing::PlayoutTest;

class ListEngines : public PlayoutTest {};

// Neither list has a stored device, so both open on the default, card-a. An id that belongs to no
// board gets an engine like any other.
TEST_F(ListEngines, OpenNothingUntilAListNeedsOneAndThenOnePerList) {
  EXPECT_EQ(host->streams_built("card-a"), 0u);
  ASSERT_TRUE(state->engines_snapshot().value().empty());

  auto first = state->list_engine("L1", events.sink());
  ASSERT_TRUE(first) << first.error();
  auto again = state->list_engine("L1", events.sink());
  ASSERT_TRUE(again);
  EXPECT_EQ(*first, *again);
  auto other = state->list_engine("not-on-any-board", events.sink());
  ASSERT_TRUE(other);
  EXPECT_NE(*first, *other);

  // Three calls but two streams: the repeated call for L1 must not have opened one.
  EXPECT_EQ(host->streams_built("card-a"), 2u);
  EXPECT_EQ(state->engines_snapshot().value().size(), 2u);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(ListEngines, TwoListsPlayOnTheirOwnCardsAtOnce) {
  store_device("L1", "virtual:card-a");
  store_device("L2", "virtual:card-b");
  auto low = tone_file("low.wav", {.seconds = 2.0, .frequency = 440.0, .amplitude = 0.5});
  auto high = tone_file("high.wav", {.seconds = 2.0, .frequency = 1000.0, .amplitude = 0.5});
  ASSERT_TRUE(state->cart_play("c1", "L1", low, 2000, events.sink()));
  ASSERT_TRUE(state->cart_play("c2", "L2", high, 2000, events.sink()));

  auto a = render("card-a", 9600);
  auto b = render("card-b", 9600);
  // Each card is checked for its own tone and for the absence of the other, so the test fails both
  // when the lists are swapped and when they are mixed onto one card.
  EXPECT_GT(test::tone_power(a, 2, 48000, 440.0), 0.3);
  EXPECT_LT(test::tone_power(a, 2, 48000, 1000.0), 0.01);
  EXPECT_GT(test::tone_power(b, 2, 48000, 1000.0), 0.3);
  EXPECT_LT(test::tone_power(b, 2, 48000, 440.0), 0.01);
}

TEST_F(ListEngines, ConcurrentStartsOfOneListShareOneEngine) {
  // The delay keeps the first open under way while the second call arrives. Without it one call
  // could finish before the other began, and this would only repeat the sequential case.
  host->set_open_delay(std::chrono::milliseconds(300));
  auto start = [&] { return state->list_engine("L1", events.sink()); };
  auto one = std::async(std::launch::async, start);
  auto two = std::async(std::launch::async, start);
  auto a = one.get();
  auto b = two.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // Equal engines alone would not reveal a second stream that was opened and then dropped; the
  // count does.
  EXPECT_EQ(host->streams_built("card-a"), 1u);
}

// The stored value is matched against the device's display name, the engine opens on that device,
// and the setting is then rewritten to the ID.
TEST_F(ListEngines, AStoredDisplayNameIsReplacedByTheDeviceId) {
  core::LogCapture logs;
  store_device("L1", "Card B");
  auto engine = state->list_engine("L1", events.sink());
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(host->streams_built("card-b"), 1u);
  EXPECT_EQ(device_for_list(stored_audio_settings(), "L1"), "virtual:card-b");
  EXPECT_TRUE(logs.contains(spdlog::level::info, "keltro_playout",
                            "list L1: stored device \"Card B\" replaced by its ID virtual:card-b"));
  // The id now matches the engine through the device it opened.
  auto again = state->list_engine("L1", events.sink());
  EXPECT_EQ(*again, *engine);
  EXPECT_EQ(host->streams_built("card-b"), 1u);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(ListEngines, ANameChangedWhileTheEngineOpensIsNotOverwritten) {
  // The open lasts until the name has changed.
  host->set_open_delay(std::chrono::seconds(20));
  store_device("L1", "Card B");
  auto opening = std::async(std::launch::async, [&] { return state->list_engine("L1", events.sink()); });
  // The open must have begun with the name "Card B" before the setting changes. Storing card-a any
  // earlier would open card-a at once and leave no rewrite to test.
  ASSERT_TRUE(testing::eventually([&] { return host->opening() == 1; }));
  store_device("L1", "virtual:card-a");
  host->finish_opens();
  ASSERT_TRUE(opening.get());
  // The ID of the opened device may replace the stored value only while that value is still the
  // name it was looked up by; otherwise the user's newer choice would be lost.
  EXPECT_EQ(device_for_list(stored_audio_settings(), "L1"), "virtual:card-a");
}

TEST_F(ListEngines, ADeviceChangeDuringASlowOpenLeavesNoCartOnTheOldCard) {
  host->set_open_delay(std::chrono::milliseconds(400));
  auto file = tone_file("t.wav", {.seconds = 5.0});
  auto playing = std::async(std::launch::async, [&] { return state->cart_play("c1", "L1", file, 5000, events.sink()); });
  // The change is asked for while the open on card-a is under way, and
  // waits for it.
  ASSERT_TRUE(testing::eventually([&] { return host->opening() == 1; }));
  // A cart counts as starting for as long as its list's engine is still opening.
  ASSERT_TRUE(state->is_cart_starting("c1"));
  ASSERT_TRUE(state->set_list_audio_device("L1", "virtual:card-b", events.sink()));
  // The play itself still answers with success, although the device change has taken its cart off
  // the card.
  ASSERT_TRUE(playing.get());

  // The cart is off the old card, reported once, and the list plays on its
  // new card from the next play on.
  EXPECT_EQ(events.stopped("c1"), 1u);
  EXPECT_FALSE(state->is_cart_busy("c1"));
  EXPECT_EQ(test::peak(render("card-a", 960)), 0.0f);
  // Lets the open on card-b, which the next play causes, finish without the delay.
  host->set_open_delay(std::chrono::milliseconds(0));
  ASSERT_TRUE(state->cart_play("c2", "L1", file, 5000, events.sink()));
  EXPECT_GT(test::peak(render("card-b", 960)), 0.1f);
  // Polled, because the old stream need not be closed yet when the calls return.
  EXPECT_TRUE(testing::eventually([&] { return host->open_streams("card-a") == 0; }));
}

TEST_F(ListEngines, AMissingDeviceFallsBackToTheDefaultReportedOnce) {
  core::LogCapture logs;
  store_device("L1", "virtual:gone");
  auto engine = state->list_engine("L1", events.sink());
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(host->streams_built("card-a"), 1u);
  // The event carries the list, the device asked for as stored, and the display name of the one in
  // use.
  EXPECT_EQ(events.all<PlayoutFallback>(), (std::vector<PlayoutFallback>{{"L1", "virtual:gone", "Card A"}}));
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "keltro_playout",
                            "list L1: requested \"virtual:gone\" but playing out of \"Card A\""));

  // The engine sits on card-a while the setting still says virtual:gone. That mismatch must not
  // count as a device change, or each play would reopen the engine and report the fallback again.
  EXPECT_EQ(*state->list_engine("L1", events.sink()), *engine);
  EXPECT_EQ(events.all<PlayoutFallback>().size(), 1u);
  // Unlike a display name, a missing ID is not rewritten, so the list keeps its choice.
  EXPECT_EQ(device_for_list(stored_audio_settings(), "L1"), "virtual:gone");
}

TEST_F(ListEngines, AFailedStartIsReportedAndTriedAgainNextTime) {
  host->set_default(std::nullopt);
  auto engine = state->list_engine("L1", events.sink());
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "Playout: no default audio output device");
  EXPECT_TRUE(state->engines_snapshot().value().empty());

  auto played = state->cart_play("c1", "L1", tone_file("t.wav"), 1000, events.sink());
  EXPECT_EQ(test::error_text(played), "Playout: no default audio output device");
  // The failure path has to clear the starting mark too, or the cart would look as if it were
  // starting for good.
  EXPECT_FALSE(state->is_cart_starting("c1"));

  // The failure is not remembered: the same list opens as soon as there is a default device.
  host->set_default("card-b");
  EXPECT_TRUE(state->list_engine("L1", events.sink()));
}

TEST_F(ListEngines, ANewEngineStartsAtTheStoredListVolume) {
  struct Case {
    std::optional<float> stored;
    float heard;
  };
  // The file peaks at 0.1, so no stored level gives 0.1 at gain 1.0, 2.5 gives 0.25, and 7.0 is
  // limited to 4.0 and gives 0.4.
  const Case cases[] = {{std::nullopt, 0.1f}, {2.5f, 0.25f}, {7.0f, 0.4f}};
  auto file = tone_file("quiet.wav", {.seconds = 1.0, .frequency = 440.0, .amplitude = 0.1});
  int list = 0;
  for (const Case& c : cases) {
    // A new list per case, since the stored level is what a new engine starts with.
    const std::string list_id = "V" + std::to_string(++list);
    if (c.stored) store_volume(list_id, *c.stored);
    ASSERT_TRUE(state->cart_play("c" + list_id, list_id, file, 1000, events.sink()));
    host->render("card-a", 4800);  // past the level ramp
    auto heard = render("card-a", 4800);
    EXPECT_NEAR(test::peak(heard), c.heard, 0.01) << list_id;
    // All the cases share card-a, so a cart left playing would add to the next peak.
    ASSERT_TRUE(state->cart_stop("c" + list_id, events.sink()));
  }
}

TEST_F(ListEngines, AnEngineReplacedForANewDeviceReportsItsCartsStopped) {
  core::LogCapture logs;
  auto file = tone_file("t.wav", {.seconds = 5.0});
  ASSERT_TRUE(state->cart_play("c1", "L1", file, 5000, events.sink()));
  ASSERT_TRUE(state->cart_play("c2", "L1", file, 5000, events.sink()));
  // The section changed some other way than through the playout.
  store_device("L1", "virtual:card-b");
  events.clear();

  ASSERT_TRUE(state->cart_play("c3", "L1", file, 5000, events.sink()));
  EXPECT_EQ(events.stopped("c1"), 1u);
  EXPECT_EQ(events.stopped("c2"), 1u);
  // The cart whose play causes the replacement belongs to the new engine and must not be reported
  // with the old ones.
  EXPECT_EQ(events.stopped("c3"), 0u);
  EXPECT_TRUE(logs.contains(spdlog::level::info, "keltro_playout", "list L1 re-routed — stopped c1"));
  EXPECT_TRUE(testing::eventually([&] { return host->open_streams("card-a") == 0; }));
  EXPECT_FALSE(state->is_cart_busy("c1"));
  EXPECT_TRUE(state->is_cart_busy("c3"));
  EXPECT_EQ(host->streams_built("card-b"), 1u);
}

TEST_F(ListEngines, ChangingAListsDeviceStopsAndReportsItsCarts) {
  core::LogCapture logs;
  store_device("L1", "virtual:card-b");
  store_device("L2", "virtual:card-b");
  auto file = tone_file("t.wav", {.seconds = 5.0});
  ASSERT_TRUE(state->cart_play("c1", "L1", file, 5000, events.sink()));
  ASSERT_TRUE(state->cart_play("c2", "L1", file, 5000, events.sink()));
  ASSERT_TRUE(state->cart_play("c3", "L2", file, 5000, events.sink()));
  events.clear();

  // The device an engine already plays on keeps it and its carts.
  ASSERT_TRUE(state->set_list_audio_device("L2", "virtual:card-b", events.sink()));
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(state->is_cart_busy("c3"));

  ASSERT_TRUE(state->set_list_audio_device("L1", "", events.sink()));
  // L1's entry is removed from the map, and L2's stays.
  EXPECT_EQ(stored_audio_settings().list_device_ids, (std::map<std::string, std::string>{{"L2", "virtual:card-b"}}));
  EXPECT_EQ(events.stopped("c1"), 1u);
  EXPECT_EQ(events.stopped("c2"), 1u);
  // Two events in total also rules out a stop for c3, which plays on the same card but on another
  // list's engine.
  EXPECT_EQ(events.events().size(), 2u);
  EXPECT_EQ(logs.count("list L1 re-routed — stopped c1") + logs.count("list L1 re-routed — stopped c2"), 2u);
  // L1's engine is dropped at once and not reopened until the next play, which builds the first
  // stream on card-a.
  EXPECT_EQ(state->engines_snapshot().value().size(), 1u);

  ASSERT_TRUE(state->cart_play("c1", "L1", file, 5000, events.sink()));
  EXPECT_EQ(host->streams_built("card-a"), 1u);

  // A list without an engine only stores its device.
  ASSERT_TRUE(state->set_list_audio_device("L9", std::optional<std::string>("virtual:card-a"), events.sink()));
  EXPECT_EQ(device_for_list(stored_audio_settings(), "L9"), "virtual:card-a");
}

TEST_F(ListEngines, AFallbackEngineStaysWhenItsDeviceIsChosenById) {
  store_device("L1", "virtual:gone");
  auto file = tone_file("t.wav", {.seconds = 5.0});
  ASSERT_TRUE(state->cart_play("c1", "L1", file, 5000, events.sink()));
  events.clear();
  // The new choice is compared with the device the engine really opened, not with the stored
  // virtual:gone, so the fallback engine already fits and c1 plays on.
  ASSERT_TRUE(state->set_list_audio_device("L1", "virtual:card-a", events.sink()));
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(state->is_cart_busy("c1"));
}

TEST_F(ListEngines, ASettingsFileOfAnotherKindRefusesADeviceChange) {
  // Valid JSON, but an array. Storing into it is refused, while reading it still lets lists play.
  write_settings_text("[]");
  auto changed = state->set_list_audio_device("L1", "virtual:card-b", events.sink());
  EXPECT_EQ(test::error_text(changed), "settings.json is not an object");
  // Unreadable settings mean every list plays on the default at gain 1.0.
  EXPECT_TRUE(state->list_engine("L1", events.sink()));
  EXPECT_EQ(host->streams_built("card-a"), 1u);
}

}  // namespace
}  // namespace keltro::playout
