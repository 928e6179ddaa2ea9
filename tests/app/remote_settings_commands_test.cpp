#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "app/host/host_process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace keltro::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HostProcess;

// A TCP port that nothing listened on a moment ago, for settings that must
// name a real port.
std::uint16_t free_tcp_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class RemoteSettingsCommands : public ::testing::Test {
 protected:
  json answer(const std::string& cmd, const json& args = json::object()) { return host.call(++id, cmd, args).back(); }
  json value(const std::string& cmd, const json& args = json::object()) {
    json a = answer(cmd, args);
    EXPECT_EQ(a["ok"], true) << cmd << ": " << a.dump();
    return a["value"];
  }
  std::string error(const std::string& cmd, const json& args) {
    json a = answer(cmd, args);
    EXPECT_EQ(a["ok"], false) << cmd << ": " << a.dump();
    return a.value("error", "");
  }
  json stored() const {
    return json::parse(keltro::test::read_text(data.path() / "Pendrawick/Quorvalen/Keltro/settings.json"));
  }

  keltro::test::TempDir data;
  HostProcess host{{"--data", data.path().string()}};
  int id = 0;
};

TEST_F(RemoteSettingsCommands, AllowListIsStoredAsTypedAndBadRulesChangeNothing) {
  EXPECT_EQ(value("get_remote_settings"), (json{{"allow", json::array()}}));
  EXPECT_EQ(value("set_remote_settings", {{"settings", {{"allow", {" 10.0.0.* ", "", "FE80::1"}}}}}), nullptr);
  const json typed = {{"allow", {"10.0.0.*", "FE80::1"}}};
  EXPECT_EQ(value("get_remote_settings"), typed);

  EXPECT_EQ(error("set_remote_settings", {{"settings", {{"allow", {"10.0.0.1", "10.0.0.2", "bad rule!"}}}}}),
            "not an address rule: bad rule!");
  EXPECT_EQ(value("get_remote_settings"), typed);

  // No "allow", or the positional form of an empty list, stores the empty list.
  for (const json& empty : {json::object(), json::array({json::array()})}) {
    EXPECT_EQ(value("set_remote_settings", {{"settings", empty}}), nullptr);
    EXPECT_EQ(value("get_remote_settings"), (json{{"allow", json::array()}}));
  }
}

TEST_F(RemoteSettingsCommands, ArgumentsOfTheWrongShapeAreRefusedBeforeAnythingRuns) {
  const struct {
    const char* cmd;
    json settings;
  } cases[] = {
      {"set_udp_settings", {{"port", 9300}}},
      {"set_udp_settings", {{"port", 70000}, {"enabled", true}}},
      {"set_udp_settings", {{"port", "9300"}, {"enabled", true}}},
      {"set_udp_settings", json::array({9300})},
      {"set_ws_api_settings", {{"enabled", true}}},
      {"set_ws_api_settings", {{"port", 9300}, {"enabled", true}, {"token", 5}}},
      {"set_ws_api_settings", json::array({9300, true, "t", 1})},
      {"set_remote_settings", {{"allow", "10.0.0.1"}}},
      {"set_remote_settings", 7},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(error(c.cmd, {{"settings", c.settings}})
                    .starts_with(std::string("invalid args `settings` for command `") + c.cmd + "`: "))
        << c.settings;
  }
  EXPECT_TRUE(error("set_udp_settings", json::object()).starts_with("invalid args `settings`"));
  EXPECT_EQ(value("get_udp_settings"), (json{{"port", 9251}, {"enabled", true}}));
  EXPECT_EQ(value("get_ws_api_settings"), (json{{"port", 9252}, {"enabled", false}, {"token", ""}}));
}

TEST_F(RemoteSettingsCommands, UdpListenerFollowsItsSettings) {
  EXPECT_EQ(value("get_udp_settings"), (json{{"port", 9251}, {"enabled", true}}));
  const std::uint16_t port = free_tcp_port();
  EXPECT_EQ(value("set_udp_settings", {{"settings", {{"port", port}, {"enabled", true}}}}), nullptr);
  // The same settings again restart the listener on the same port.
  EXPECT_EQ(value("set_udp_settings", {{"settings", json::array({port, true})}}), nullptr);
  EXPECT_EQ(value("get_udp_settings"), (json{{"port", port}, {"enabled", true}}));

  // A port another program holds is refused; the settings stay stored.
  int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int held = ntohs(address.sin_port);
  EXPECT_TRUE(error("set_udp_settings", {{"settings", {{"port", held}, {"enabled", true}}}})
                  .starts_with("UDP port " + std::to_string(held) + ": "));
  ::close(holder);
  EXPECT_EQ(value("get_udp_settings"), (json{{"port", held}, {"enabled", true}}));

  EXPECT_EQ(value("set_udp_settings", {{"settings", {{"port", held}, {"enabled", false}}}}), nullptr);
  EXPECT_EQ(stored()["udp"], (json{{"port", held}, {"enabled", false}}));
}

TEST_F(RemoteSettingsCommands, ControlApiStatusKeepsTheStartError) {
  EXPECT_EQ(value("get_ws_api_settings"), (json{{"port", 9252}, {"enabled", false}, {"token", ""}}));
  EXPECT_EQ(value("ws_api_status"), (json{{"running", false}, {"error", ""}}));

  // A port held by another listener: the settings stay stored, the status keeps the error.
  int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0;
  ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int held = ntohs(address.sin6_port);
  const std::string failed = error("set_ws_api_settings", {{"settings", {{"port", held}, {"enabled", true}}}});
  EXPECT_TRUE(failed.starts_with("WebSocket API port " + std::to_string(held) + ": ")) << failed;
  EXPECT_EQ(value("ws_api_status"), (json{{"running", false}, {"error", failed}}));
  EXPECT_EQ(value("get_ws_api_settings"), (json{{"port", held}, {"enabled", true}, {"token", ""}}));
  ::close(holder);

  // Disabling clears the error.
  EXPECT_EQ(value("set_ws_api_settings", {{"settings", json::array({held, false})}}), nullptr);
  EXPECT_EQ(value("ws_api_status"), (json{{"running", false}, {"error", ""}}));
}

// A real client on the Control API the hub started: it authenticates, moves
// fader 1 to -6 dB and reads the fader tree; the playout's list volume follows.
const char* kFaderClient = R"PY(
import asyncio, json, sys
import websockets

async def main(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}/", compression=None) as ws:
        await ws.send(json.dumps({"method": "auth", "token": "secret", "msgID": 1}))
        print(await ws.recv(), flush=True)
        await ws.send(json.dumps({"method": "set", "path": "/audio/mixers/0/faders/1/fader", "payload": -6.0, "msgID": 2}))
        print(await ws.recv(), flush=True)
        await ws.send(json.dumps({"method": "get", "path": "/audio/mixers/0/faders", "msgID": 3}))
        print(await ws.recv(), flush=True)

asyncio.run(main(int(sys.argv[1])))
)PY";

TEST_F(RemoteSettingsCommands, FaderWriteOverTheControlApiMovesTheListVolume) {
  const json loaded = answer("board_load");
  ASSERT_EQ(loaded["ok"], true) << loaded.dump();
  const std::string first_list = loaded["value"]["board"]["columns"][0]["id"];

  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
    const std::uint16_t candidate = free_tcp_port();
    json started = answer("set_ws_api_settings", {{"settings", {{"port", candidate}, {"enabled", true}, {"token", "secret"}}}});
    if (started["ok"] == true) port = candidate;
  }
  ASSERT_NE(port, 0);
  EXPECT_EQ(value("ws_api_status"), (json{{"running", true}, {"error", ""}}));

  keltro::test::ChildProcess client({"/usr/bin/python3", "-c", kFaderClient, std::to_string(port)});
  ASSERT_TRUE(client.started());
  std::vector<json> replies;
  while (auto line = client.read_line(std::chrono::seconds(20))) replies.push_back(json::parse(*line));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["success"], true) << replies[0];
  EXPECT_EQ(replies[1]["success"], true) << replies[1];
  const json& tree = replies[2]["payload"];
  EXPECT_EQ(tree.size(), 8u) << replies[2];
  EXPECT_TRUE(tree.contains("1") && tree["1"].contains("fader") && tree["1"].contains("on")) << tree;

  // The level reaches the playout through the hub's scheduler.
  bool moved = false;
  for (int i = 0; i < 200 && !moved; ++i) {
    auto line = host.read_line(std::chrono::seconds(5));
    ASSERT_TRUE(line);
    json event = json::parse(*line);
    const json& payload = event["payload"];
    moved = payload.is_object() && payload.value("listId", "") == first_list && payload.contains("volume") &&
            std::abs(payload["volume"].get<double>() - std::pow(10.0, -6.0 / 20.0)) < 1e-3;
  }
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace keltro::app
