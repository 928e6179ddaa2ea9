/*
 * Sends playout and board events into their sinks and compares the event names and JSON texts that
 * reach the recording app. Both sinks write to the same app, so its list also shows the order in
 * which a status and a selection went out. The playout sink shares the board session with the
 * test: it notes there which cart is on air and finds the card that follows a stopped one.
 * Payloads are compared as text, so key order, number format and the choice between null and a
 * left-out key all count.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/events/event_payloads.h"
#include "app/events/event_sinks.h"
#include "app/recording_app.h"
#include "core/board/save_requests.h"
#include "support/board_session.h"

namespace keltro::app {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

// The label repeats the id and the path is built from it, so expected payloads can be read off the
// id. autoNext is set only on request and otherwise stays at its default, which the board payload
// leaves out.
core::Card card(std::string id, double position, bool auto_next = false) {
  core::Card c;
  c.id = std::move(id);
  c.label = c.id;
  c.column = "L";
  c.filePath = "/x/" + c.id + ".wav";
  c.position = position;
  if (auto_next) c.autoNext = true;
  return c;
}

class EventSinks : public ::testing::Test {
 protected:
  EventSinks() {
    auto [sender, receiver] = core::save_request_channel();
    // The session gets the sending end; the receiving end goes out of scope with the constructor,
    // as these tests look at events and not at saves.
    session = core::session_new(sender);
    core::Board board;
    board.columns = {core::Column{"L", "Jingles", std::nullopt, std::nullopt}};
    // The positions put the cards in the order a, b, c, which makes b the card after a. Only a has
    // auto-next.
    board.cards = {card("a", 1000, true), card("b", 2000), card("c", 3000)};
    EXPECT_TRUE(keltro::test::put_board(*session, std::move(board)));
    // Built last, because it takes the session, which exists only from the constructor body on.
    sink = new_playout_event_sink(app, hub, session, board_sink);
  }

  // Members are initialized in the order of declaration: app and hub must stay above board_sink,
  // whose initializer uses both.
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  std::shared_ptr<remote::ControlHub> hub = remote::ControlHub::create(nullptr);
  std::shared_ptr<core::BoardSession> session;
  core::BoardEventSink board_sink = new_board_event_sink(app, hub);
  playout::PlayoutEventSink sink;
};

TEST_F(EventSinks, AStoppedAutoNextCartArmsTheNextCardBeforeItsStatusGoesOut) {
  // Puts a on air in the session, which is what lets the following stop arm the next card. The
  // levels are exact in binary, so they print without rounding digits.
  playout::send_event(sink, playout::CartStatus{"a", "playing", 10, 5000, -6.5f, -7.25f});
  EXPECT_TRUE(session->is_card_playing("a"));
  playout::send_event(sink, playout::stopped_report("a"));
  EXPECT_FALSE(session->is_card_playing("a"));
  // A second "stopped" for a cart no longer on air arms nothing.
  playout::send_event(sink, playout::stopped_report("a"));
  // A cart without auto-next only reports its status.
  playout::send_event(sink, playout::CartStatus{"b", "playing", 0, 1, -125.0f, -125.0f});
  playout::send_event(sink, playout::stopped_report("b"));

  // Five events went in and six come out: the extra one is the selection, which maps list L to
  // card b and stands ahead of the first "stopped" status of a.
  const Events expected = {
      {"cart-status", R"({"cellId":"a","state":"playing","positionMs":10,"durationMs":5000,"levelL":-6.5,"levelR":-7.25})"},
      {"selection", R"({"L":"b"})"},
      {"cart-status", R"({"cellId":"a","state":"stopped","positionMs":0,"durationMs":0,"levelL":-125.0,"levelR":-125.0})"},
      {"cart-status", R"({"cellId":"a","state":"stopped","positionMs":0,"durationMs":0,"levelL":-125.0,"levelR":-125.0})"},
      {"cart-status", R"({"cellId":"b","state":"playing","positionMs":0,"durationMs":1,"levelL":-125.0,"levelR":-125.0})"},
      {"cart-status", R"({"cellId":"b","state":"stopped","positionMs":0,"durationMs":0,"levelL":-125.0,"levelR":-125.0})"},
  };
  EXPECT_EQ(app->events(), expected);
}

TEST_F(EventSinks, PayloadsAreWrittenExactly) {
  // JSON has no infinity, so an infinite level is expected as null.
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    playout::PlayoutEvent event;
    const char* name;
    const char* payload;
  };
  // A float is widened to double before it is written: 0.8f comes out as 0.800000011920929, while
  // 1.0f stays 1.0 and keeps its decimal point. A missing error is written as null, not left out.
  const Case playout_cases[] = {
      {playout::Volume{"L", 1734000000000000, 1.0f}, "volume", R"({"listId":"L","seq":1734000000000000,"volume":1.0})"},
      {playout::Volume{"L", 2, 0.8f}, "volume", R"({"listId":"L","seq":2,"volume":0.800000011920929})"},
      {playout::RemotePlay{"a", std::nullopt}, "remote-play", R"({"cellId":"a","error":null})"},
      {playout::RemotePlay{"a", "no player slot available"}, "remote-play",
       R"({"cellId":"a","error":"no player slot available"})"},
      {playout::PlayoutFallback{"L", "pulse:gone", "Speakers"}, "playout-fallback",
       R"({"listId":"L","requested":"pulse:gone","opened":"Speakers"})"},
      {playout::CartStatus{"x", "playing", 1, 2, inf, -inf}, "cart-status",
       R"({"cellId":"x","state":"playing","positionMs":1,"durationMs":2,"levelL":null,"levelR":null})"},
  };
  for (const Case& c : playout_cases) {
    EXPECT_EQ(playout::event_name(c.event), c.name);
    EXPECT_EQ(playout_event_payload(c.event), c.payload);
  }

  core::UiSettings ui;
  ui.board_always_locked = true;
  ui.show_mixer = false;
  core::Board board;
  board.columns = {core::Column{"L", "Beds", "#aabbcc", true}};
  // The two positions cover both number forms: 2000 is written as 2000.0 and 1e16 with an
  // exponent.
  board.cards = {card("z", 2000), card("y", 1e16)};
  // Set on the first card only: z carries "exists":false and y, where it is unset, has no such
  // key. An unset importPath below is written as null instead.
  board.cards[0].exists = false;
  const std::pair<core::BoardEvent, const char*> board_cases[] = {
      {core::board_event::Locked{true}, "true"},
      {core::board_event::LibraryRepaired{}, "null"},
      {core::board_event::LibrarySaveFailed{"write x: disk full"}, R"("write x: disk full")"},
      {core::board_event::LibrarySettings{{std::nullopt}}, R"({"importPath":null})"},
      {core::board_event::LibrarySettings{{"/srv/in"}}, R"({"importPath":"/srv/in"})"},
      {core::board_event::Ui{ui},
       R"({"show_configuration":true,"allow_add_track":true,"allow_dragndrop":true,"allow_drop":true,"allow_modifying_lists":true,"board_always_locked":true,"allow_import":true,"show_mixer":false,"allow_auto_next":true})"},
      {core::board_event::Board{board},
       R"({"columns":[{"id":"L","name":"Beds","color":"#aabbcc","collapsed":true}],"cards":[{"id":"z","label":"z","column":"L","artist":"","filePath":"/x/z.wav","durationMs":0,"exists":false,"position":2000.0},{"id":"y","label":"y","column":"L","artist":"","filePath":"/x/y.wav","durationMs":0,"position":1e16}]})"},
  };
  for (const auto& [event, payload] : board_cases) EXPECT_EQ(board_event_payload(event), payload);

  // The cases above call the payload function directly; this one goes through the sink and so
  // covers the event name and the delivery as well.
  core::send_board_event(board_sink, core::board_event::Locked{false});
  EXPECT_EQ(app->events(), (Events{{"locked", "false"}}));
}

}  // namespace
}  // namespace keltro::app
