/*
 * Sends PLAY, STOP and SELECT through a wired hub and checks what follows on the playout, the
 * board session and the log. Requests enter as real datagrams, as parsed commands or as direct hub
 * calls. Refusals and the first remote-play event are checked as soon as the call returns, while
 * starts, stops and failures finish later and are waited for. Tests that play load the board
 * before wiring the hub, and wiring comes before any request.
 */
#include <gtest/gtest.h>

#include "remote/hub_fixture.h"
#include "remote/udp_peer.h"
#include "support/board_session.h"

namespace keltro::remote::testing {
namespace {

using namespace std::chrono_literals;

// A single nonzero sample is enough; an empty capture counts as silence.
bool has_sound(const std::vector<float>& samples) {
  return std::any_of(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
}

TEST_F(HubTest, DatagramFromAnotherProcessStartsTheArmedCartOfListA) {
  load_board();
  wire();
  auto port = hub->udp_port();
  ASSERT_TRUE(port.has_value());
  test::send_with_socat("PLAYA", *port);
  ASSERT_TRUE(eventually([&] { return playing("a1"); }));
  EXPECT_EQ(remote_plays(), (std::vector<playout::RemotePlay>{{"a1", std::nullopt}}));
  EXPECT_TRUE(log.contains(spdlog::level::info, "keltro_playout::control", "udp: play list=1"));
  EXPECT_TRUE(eventually([&] { return has_sound(host->captured("card-a")); }));

  // Lower case on purpose: the command word is accepted in either case.
  test::send_with_socat("stopa", *port);
  // The last recorded status and the playout's own state are separate sources, so both must agree
  // that the cart has ended.
  ASSERT_TRUE(eventually([&] { return !playing("a1") && !state->is_cart_busy("a1"); }));
  EXPECT_TRUE(eventually([&] { return hub->live_carts().empty(); }));
}

// The hub's time moves only when the test moves it.
class HubOnManualTime : public HubTest {
 protected:
  // SetUp hands hub_clock to the hub, so it has to be replaced here, before SetUp runs. The clock
  // member is already built when this body starts.
  HubOnManualTime() { hub_clock = clock; }
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
};

TEST_F(HubOnManualTime, TwoPlaysCloseTogetherStartTheCartOnce) {
  load_board();
  wire();
  // The manual clock stands still between the two calls, so the second PLAY falls at the same
  // instant as the first, even though it comes from another source.
  hub->play_stop(1, true, RemoteSource::udp);
  hub->play_stop(1, true, RemoteSource::control_api);
  EXPECT_EQ(remote_plays().size(), 1u);
  ASSERT_TRUE(eventually([&] { return playing("a1"); }));
  // Once the cart is on air and its start is no longer recent, PLAY starts it
  // again.
  EXPECT_TRUE(eventually([&] {
    // Each retry moves the hub's time on by 600 ms and sends one more PLAY, until one is accepted.
    // The count is read straight after the call, so the loop ends at the second start and sends no
    // third.
    clock->advance(600ms);
    hub->play_stop(1, true, RemoteSource::udp);
    return remote_plays().size() == 2;
  }));
}

TEST_F(HubTest, StopWhileTheStartIsStillOpeningTheDeviceStopsTheCart) {
  load_board();
  wire();
  // The slow open keeps the cart in its starting state long enough for the STOP to arrive in the
  // middle of it.
  host->set_open_delay(300ms);
  hub->play_stop(1, true, RemoteSource::udp);
  ASSERT_TRUE(eventually([&] { return state->is_cart_starting("a1"); }));
  hub->play_stop(1, false, RemoteSource::udp);
  ASSERT_TRUE(eventually([&] { return !state->is_cart_starting("a1"); }));
  EXPECT_TRUE(eventually([&] { return !state->is_cart_busy("a1"); }));
  // A start that survived the STOP could still put the cart on air a little later. Three more
  // status passes give it time to show before the state is checked again.
  ASSERT_TRUE(status_passes_made(3));
  EXPECT_FALSE(state->is_cart_busy("a1"));
  EXPECT_EQ(events.statuses("a1").back().state, "stopped");
}

TEST_F(HubTest, RefusalsAreOneWarningEachAndChangeNothing) {
  load_board();
  wire();
  struct Case {
    std::function<void()> request;
    std::string warning;  // "" when nothing is logged
  };
  // List 1 holds two carts, so row 9 is too high, and row 0 is too low because rows count from 1.
  // The board has three lists: 4 and 0 name none, and 3 is empty. The source sets the wording:
  // "list" for udp, "fader" for the control api.
  const Case cases[] = {
      {[&] { hub->on_udp_command({UdpCommandKind::select, 1, 9}); }, "udp: list 1, row 9 is out of range"},
      {[&] { hub->select_row(1, 0, RemoteSource::control_api); }, "control api: fader 1, row 0 is out of range"},
      {[&] { hub->on_udp_command({UdpCommandKind::select, 4, 1}); }, "udp: list 4 names no list"},
      {[&] { hub->play_stop(0, true, RemoteSource::control_api); }, "control api: fader 0 names no list"},
      {[&] { hub->on_udp_command({UdpCommandKind::play, 3, {}}); }, "udp: list 3 has no carts to play"},
      {[&] { hub->on_udp_command({UdpCommandKind::stop, 3, {}}); }, "udp: list 3 has no carts to stop"},
      {[&] { hub->on_udp_command({UdpCommandKind::play, 2, {}}); },
       "udp: the armed cart in list 2 references a missing file"},
      {[&] { hub->on_udp_command({UdpCommandKind::select, 2, 1}); }, "udp: list 2, row 1 references a missing file"},
      {[&] { hub->on_udp_command({UdpCommandKind::stop, 1, {}}); }, ""},  // not playing: nothing
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the warnings gathered below belong to this request alone.
    log.clear();
    c.request();
    std::vector<std::string> warnings;
    for (const auto& record : log.records()) {
      if (record.level == spdlog::level::warn) warnings.push_back(record.message);
    }
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  }
  EXPECT_TRUE(remote_plays().empty());
  EXPECT_TRUE(board_events.empty());
  // Only the last case is left in the log: a STOP with nothing playing gives no warning but still
  // writes its info line.
  EXPECT_TRUE(log.contains(spdlog::level::info, "keltro_playout::control", "udp: stop list=1"));
}

TEST_F(HubTest, SelectArmsTheRowUnlessAnotherCartOfTheListIsOnAir) {
  load_board();
  wire();
  hub->on_udp_command({UdpCommandKind::select, 1, 2});
  EXPECT_EQ(session->current_selection().at("a"), "a2");
  ASSERT_EQ(board_events.size(), 1u);

  hub->play_stop(1, true, RemoteSource::udp);  // a2 on air
  ASSERT_TRUE(eventually([&] { return session->is_card_playing("a2"); }));
  // Row 1 is a1, while a2 of the same list is on air.
  hub->select_row(1, 1, RemoteSource::udp);
  EXPECT_TRUE(log.contains(spdlog::level::warn, "keltro_playout::control",
                           "udp: select refused — a cart in list 1 is playing"));
  EXPECT_EQ(session->current_selection().at("a"), "a2");
}

TEST_F(HubTest, AFailedStartSendsBothRemotePlayEventsAndAdvancesAnAutoNextCart) {
  load_board();
  {
    auto board = keltro::test::board_copy(*session);
    ASSERT_TRUE(board);
    auto& a1 = board->cards[0];
    // A card marked as missing is refused before any start, as b1 is above. With its state
    // unknown, a1 passes that check and fails only once the start tries the file.
    a1.filePath = (dir / "gone.wav").string();
    a1.exists = std::nullopt;  // not known to be missing
    a1.autoNext = true;
    ASSERT_TRUE(keltro::test::put_board(*session, std::move(*board)));
  }
  wire();
  hub->play_stop(1, true, RemoteSource::udp);
  // The first event announces the start and the second carries its error.
  ASSERT_TRUE(eventually([&] { return remote_plays().size() == 2; }));
  auto plays = remote_plays();
  EXPECT_EQ(plays[0], (playout::RemotePlay{"a1", std::nullopt}));
  ASSERT_TRUE(plays[1].error.has_value());
  EXPECT_TRUE(log.contains(spdlog::level::warn, "keltro_playout::control",
                           "udp: cart a1 could not start: " + *plays[1].error));
  // autoNext moves the selection from a1 to a2 although a1 was never heard.
  EXPECT_TRUE(eventually([&] { return session->current_selection().at("a") == "a2"; }));
}

TEST_F(HubTest, UdpRestartWaitsForABusyPortThenReportsIt) {
  // Before wire() a restart is refused with a text of its own.
  EXPECT_EQ(test::error_text(hub->restart_udp(0, true)), "the UDP remote is not wired to the board yet");
  wire();
  auto first = hub->udp_port();
  ASSERT_TRUE(first);

  // Another program holds a port: refused after the retries, and nothing listens.
  auto held = bind_udp(0);
  ASSERT_TRUE(held);
  auto busy = (*held)->local_port();
  auto started = std::chrono::steady_clock::now();
  auto answer = hub->restart_udp(busy, true);
  // The retries take time: the call blocks for at least 450 ms before it gives up.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms);
  EXPECT_EQ(test::error_text(answer), "UDP port " + std::to_string(busy) + ": Address already in use");
  EXPECT_FALSE(hub->udp_port());
  // The temporary socket closes at the end of this statement, so the port is free again.
  EXPECT_TRUE(bind_udp(*first).has_value());  // the old listener is gone

  // Released within the retry time: taken.
  auto releaser = std::thread([&] {
    // Well inside the 450 ms that the refused attempt spent retrying.
    std::this_thread::sleep_for(150ms);
    held->reset();
  });
  EXPECT_TRUE(hub->restart_udp(busy, true));
  releaser.join();
  EXPECT_EQ(hub->udp_port(), busy);
  // With false the call succeeds and leaves no listener.
  EXPECT_TRUE(hub->restart_udp(busy, false));
  EXPECT_FALSE(hub->udp_port());
}

}  // namespace
}  // namespace keltro::remote::testing
