#pragma once
// The hub on a real board session and a real playout on the virtual sound
// host (real-time clock), with event sinks that do what the program's do:
// the hub sees every event first, the session's set on air follows the
// cart statuses. Every event is recorded.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/board/board_session.h"
#include "core/board/save_requests.h"
#include "core/testing/log_capture.h"
#include "core/settings/data_dir.h"
#include "playout/playout_fixture.h"
#include "remote/hub/control_hub.h"
#include "support/board_cards.h"
#include "support/board_session.h"
#include "support/eventually.h"

namespace keltro::remote::testing {

using playout::testing::eventually;

class HubTest : public playout::testing::PlayoutTest {
 protected:
  HubTest() : PlayoutTest(audio::VirtualClock::RealTime) {}

  void SetUp() override {
    PlayoutTest::SetUp();
    // The listener binds a port of the system's choosing.
    write_settings_text(R"({"udp": {"port": 0, "enabled": true}})");
    auto channel = core::save_request_channel();
    session = core::session_new(std::move(channel.first));
    hub = ControlHub::create(session, hub_clock);
    std::weak_ptr<ControlHub> weak = hub;
    board_sink = core::make_board_event_sink([this, weak](core::BoardEvent event) {
      if (auto alive = weak.lock()) alive->on_state_event(event);
      std::lock_guard lock(board_mutex);
      board_events.push_back(std::move(event));
    });
    auto recorder = events.sink();
    sink = playout::make_playout_event_sink([this, weak, recorder](playout::PlayoutEvent event) {
      if (auto alive = weak.lock()) alive->on_playout_event(event);
      if (const auto* status = std::get_if<playout::CartStatus>(&event)) {
        if (status->state == "stopped") {
          session->mark_card_stopped(status->cell_id, board_sink);
        } else {
          session->mark_card_playing(status->cell_id);
        }
      }
      (*recorder)(std::move(event));
    });
    // The program's status pump, its passes counted.
    pump = std::thread([this] {
      while (!pump_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(75));
        state->report_status(sink);
        ++status_passes;
      }
    });
  }

  void TearDown() override {
    pump_stop = true;
    pump.join();
    hub.reset();
  }

  void wire() { ControlHub::wire(hub, state, board_sink, sink, nullptr); }

  // Lists "a", "b", "c" (empty); tone cards a1, a2 and b1 whose file is missing.
  void load_board() {
    core::Board board;
    for (const char* id : {"a", "b", "c"}) board.columns.push_back(core::Column{id, id, {}, {}});
    auto a1 = test::present_card("a1", "a", 1000);
    a1.filePath = tone_file("a1.wav", test::Tone{.seconds = 3.0});
    auto a2 = test::present_card("a2", "a", 2000);
    a2.filePath = tone_file("a2.wav");
    auto b1 = test::present_card("b1", "b", 1000);
    b1.exists = false;
    board.cards = {a1, a2, b1};
    EXPECT_TRUE(keltro::test::put_board(*session, std::move(board)));
  }

  // Waits until the status pump has made `count` more passes.
  bool status_passes_made(std::uint64_t count) {
    const std::uint64_t until = status_passes + count;
    return keltro::test::eventually([&] { return status_passes >= until; });
  }

  std::vector<playout::RemotePlay> remote_plays() { return events.all<playout::RemotePlay>(); }
  bool playing(const std::string& cart) {
    auto statuses = events.statuses(cart);
    return !statuses.empty() && statuses.back().state == "playing";
  }

  core::LogCapture log;
  std::shared_ptr<const core::Clock> hub_clock = core::system_clock();  // set before SetUp to move the hub's time by hand
  std::shared_ptr<core::BoardSession> session;
  std::shared_ptr<ControlHub> hub;
  core::BoardEventSink board_sink;
  playout::PlayoutEventSink sink;
  std::mutex board_mutex;
  std::vector<core::BoardEvent> board_events;
  std::atomic<bool> pump_stop{false};
  std::atomic<std::uint64_t> status_passes{0};
  std::thread pump;
};

}  // namespace keltro::remote::testing
