#include <gtest/gtest.h>

#include <stdexcept>

#include "playout/playout_event.h"

namespace keltro::playout {
namespace {

using nlohmann::json;

TEST(PlayoutEvent, NamesAndPayloadsAsTheFrontEndReceivesThem) {
  struct Case {
    PlayoutEvent event;
    const char* name;
    const char* payload;
  };
  const Case cases[] = {
      {CartStatus{"c1", "playing", 1500, 30000, -6.5f, -125.0f}, "cart-status",
       R"({"cellId":"c1","state":"playing","positionMs":1500,"durationMs":30000,"levelL":-6.5,"levelR":-125.0})"},
      {stopped_report("c2"), "cart-status",
       R"({"cellId":"c2","state":"stopped","positionMs":0,"durationMs":0,"levelL":-125.0,"levelR":-125.0})"},
      {PlayoutFallback{"L1", "pulse:gone", "Speakers"}, "playout-fallback",
       R"({"listId":"L1","requested":"pulse:gone","opened":"Speakers"})"},
      {Volume{"L2", 17, 0.5f}, "volume", R"({"listId":"L2","volume":0.5,"seq":17})"},
      {RemotePlay{"c3", std::nullopt}, "remote-play", R"({"cellId":"c3","error":null})"},
      {RemotePlay{"c4", "no player slot available"}, "remote-play",
       R"({"cellId":"c4","error":"no player slot available"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(event_name(c.event), c.name);
    EXPECT_EQ(event_payload(c.event), json::parse(c.payload)) << c.payload;
  }
}

TEST(PlayoutEvent, SendingNeverFailsTheSender) {
  int calls = 0;
  auto throwing = make_playout_event_sink([&](PlayoutEvent) {
    ++calls;
    throw std::runtime_error("front-end gone");
  });
  send_event(throwing, stopped_report("c1"));
  send_event(nullptr, stopped_report("c1"));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace keltro::playout
