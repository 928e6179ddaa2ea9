// Remote play and select over real datagrams when the board or the sound
// card is not what the sender expects: a board still loading, a library
// replaced while a remote start opens its card, a card that vanishes during
// a remote start. Nothing stays on air and no "remote-play" thread outlives
// its cart.

#include <gtest/gtest.h>

#include <filesystem>

#include "playout/library_replace.h"
#include "remote/hub_fixture.h"
#include "remote/udp_peer.h"

namespace keltro::remote::testing {
namespace {

using namespace std::chrono_literals;

class RemotePlayBadInput : public HubTest {
 protected:
  // Sends a datagram and waits until the hub has taken it (its info line).
  void datagram(const std::string& text, const std::string& info_line) {
    const auto before = log.count(info_line);
    sender->send(text);
    ASSERT_TRUE(eventually([&] { return log.count(info_line) > before; })) << text;
  }
  void start_listening() {
    wire();
    // Counted once the hub's worker is done with what wiring asked of it:
    // while it works it holds a reference of its own.
    ASSERT_TRUE(eventually([&] { return hub->settled(); }));
    wiring_refs = hub->wiring().use_count();
    auto port = hub->udp_port();
    ASSERT_TRUE(port);
    sender.emplace(*port);
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& record : log.records()) {
      if (record.level == spdlog::level::warn && record.target == "keltro_playout::control") {
        out.push_back(record.message);
      }
    }
    return out;
  }
  // Nothing of the given carts is on air, none of them is listed live by the
  // hub, and no "remote-play" thread still runs: each holds the hub's wiring
  // (counting threads by name would not do: an engine opened by a remote
  // start runs its threads under the name they inherit).
  bool all_quiet(const std::vector<std::string>& carts) {
    for (const auto& cart : carts) {
      if (state->is_cart_busy(cart)) return false;
    }
    return hub->live_carts().empty() && hub->wiring().use_count() == wiring_refs;
  }
  static nlohmann::json library(const std::string& first_card, const std::string& file) {
    return {{"columns", {{{"id", "a"}, {"name", "A"}}, {{"id", "b"}, {"name", "B"}}}},
            {"cards",
             {{{"id", first_card}, {"label", first_card}, {"column", "a"}, {"artist", ""}, {"filePath", file},
               {"durationMs", 3000}, {"position", 1000}}}}};
  }

  std::optional<test::UdpSender> sender;
  long wiring_refs = 0;
};

TEST_F(RemotePlayBadInput, DatagramsBeforeTheBoardIsLoadedNameNoListAndPlayNothing) {
  start_listening();
  datagram("PLAYA", "udp: play list=1");
  datagram("SELECTA1", "udp: select list=1 row=1");
  datagram("STOPA", "udp: stop list=1");
  EXPECT_EQ(warnings(), std::vector<std::string>(3, "udp: list 1 names no list"));

  // Loaded from library.json, while PLAY and STOP keep arriving: every
  // datagram finds either no list or the whole board, never half of one.
  const std::string file = tone_file("a1.wav", test::Tone{.seconds = 3.0});
  test::write_text(core::data_dir() / "library.json", library("a1", file).dump());
  std::atomic<bool> loading{true};
  std::thread loader([&] {
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(session->load_session_board());
    loading = false;
  });
  int sent = 0;
  while (loading) {
    datagram(sent % 2 == 0 ? "PLAYA" : "STOPA", sent % 2 == 0 ? "udp: play list=1" : "udp: stop list=1");
    ++sent;
  }
  loader.join();
  for (const auto& warning : warnings()) EXPECT_EQ(warning, "udp: list 1 names no list");
  datagram("PLAYP", "udp: play list=16");
  EXPECT_EQ(warnings().back(), "udp: list 16 names no list");

  datagram("STOPA", "udp: stop list=1");
  EXPECT_TRUE(eventually([&] { return all_quiet({"a1"}); }));
  for (const auto& play : remote_plays()) {
    if (!play.error) {
      EXPECT_FALSE(events.statuses(play.cell_id).empty());
    }
  }
}

TEST_F(RemotePlayBadInput, ALibraryReplacedDuringARemoteStartLeavesNothingOnAir) {
  load_board();
  start_listening();
  const std::string file = tone_file("z1.wav", test::Tone{.seconds = 3.0});

  // On air, then replaced by a library without it: taken off air.
  datagram("PLAYA", "udp: play list=1");
  ASSERT_TRUE(eventually([&] { return playing("a1"); }));
  auto replaced = playout::replace_library(*session, *state, board_sink, sink, library("z1", file), "the Control API");
  ASSERT_TRUE(replaced) << "replace failed";
  EXPECT_EQ(replaced->stopped, std::vector<std::string>{"a1"});
  EXPECT_TRUE(eventually([&] { return all_quiet({"a1"}); }));

  // Still opening the list's card when the library goes: the start must not
  // put a cart on air that the board no longer holds.
  store_device("a", "virtual:card-b");
  host->set_open_delay(300ms);
  datagram("PLAYA", "udp: play list=1");
  ASSERT_TRUE(eventually([&] { return state->is_cart_starting("z1"); }));
  ASSERT_TRUE(playout::replace_library(*session, *state, board_sink, sink, library("y1", file), "the Control API"));
  EXPECT_TRUE(eventually([&] { return !state->is_cart_starting("z1"); }));
  ASSERT_TRUE(status_passes_made(3));
  EXPECT_TRUE(eventually([&] { return all_quiet({"z1", "y1"}); }));
  EXPECT_EQ(events.statuses("z1").back().state, "stopped");

  // The new board plays.
  host->set_open_delay(0ms);
  datagram("PLAYA", "udp: play list=1");
  EXPECT_TRUE(eventually([&] { return playing("y1"); }));
  datagram("STOPA", "udp: stop list=1");
  EXPECT_TRUE(eventually([&] { return all_quiet({"y1"}); }));
}

TEST_F(RemotePlayBadInput, ACardThatVanishesDuringARemoteStartEndsTheCartAndTheNextPlayFallsBack) {
  load_board();
  store_device("a", "virtual:card-b");
  start_listening();
  host->set_open_delay(300ms);
  datagram("PLAYA", "udp: play list=1");
  // Found, and now being opened (slowly): gone.
  ASSERT_TRUE(eventually([&] { return log.count("audio output: Card B [virtual:card-b] @ 48000 Hz, F32, 2 ch") > 0; }));
  ASSERT_EQ(host->remove_device("card-b"), 1u);
  EXPECT_TRUE(eventually([&] { return !state->is_cart_starting("a1"); }));
  EXPECT_TRUE(eventually([&] { return all_quiet({"a1"}); }));
  // The start fails with the card's own text, reported to the sender's
  // side as a second remote-play event.
  const std::string error = "Playout: build output stream: device removed";
  EXPECT_EQ(remote_plays(), (std::vector<playout::RemotePlay>{{"a1", std::nullopt}, {"a1", error}}));
  EXPECT_EQ(warnings(), std::vector<std::string>{"udp: cart a1 could not start: " + error});

  // The next PLAY opens the default card in its place, reported, and is heard.
  host->set_open_delay(0ms);
  events.clear();
  datagram("PLAYA", "udp: play list=1");
  ASSERT_TRUE(eventually([&] { return playing("a1"); }));
  EXPECT_EQ(events.all<playout::PlayoutFallback>(),
            (std::vector<playout::PlayoutFallback>{{"a", "virtual:card-b", "Card A"}}));
  EXPECT_TRUE(eventually([&] {
    auto samples = host->captured("card-a");
    return std::any_of(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
  }));
  datagram("STOPA", "udp: stop list=1");
  EXPECT_TRUE(eventually([&] { return all_quiet({"a1"}); }));
}

}  // namespace
}  // namespace keltro::remote::testing
