/*
 * Drives the remote-control settings commands through a running hub and checks three things after
 * a change: the command's answer, the stored settings and what really listens. The tests open real
 * sockets on ports chosen by the kernel, hold ports to force start failures, and send fader writes
 * and datagrams to see them reach the playout. The order they pin down is that settings are stored
 * first and the listener restarted afterwards. A failed store therefore leaves the running
 * listeners alone, while a failed start leaves the new settings stored. The last test builds the
 * application without a host, to reach the case of a runtime that is shut down.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "app/bridge/dispatcher.h"
#include "app/host/host_fixture.h"
#include "app/recording_app.h"
#include "app/remote_host.h"
#include "app/setup/setup_app.h"
#include "audio/testing/virtual_host.h"
#include "remote/api/control_api.h"
#include "remote/udp_peer.h"
#include "support/child_process.h"
#include "support/data_folder.h"
#include "support/unwritable_folder.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "ws_test_client.h"

namespace keltro::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A TCP port that nothing listened on a moment ago, for settings that must
// name a real port.
std::uint16_t free_tcp_port() {
  // Binding to port 0 makes the kernel choose an unused port, which getsockname then reads back.
  // The socket is closed before the number is returned, so another process can take the port in
  // between; a caller must be ready for the later bind to fail.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads this as the buffer size and overwrites it with the size used, so it must be
  // set beforehand.
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class RemoteSettingsCommands : public test::HostFixture {
 protected:
  // Reads the settings file itself, so a test can tell what is on disk from what the get commands
  // answer.
  json stored() const { return json::parse(keltro::test::read_text(settings_file())); }
};

TEST_F(RemoteSettingsCommands, AllowListIsStoredAsTypedAndBadRulesChangeNothing) {
  EXPECT_EQ(value("get_remote_settings"), (json{{"allow", json::array()}}));
  // The surrounding blanks are trimmed and the empty entry is dropped, but the upper case of
  // FE80::1 is kept, so three entries go in and two come back.
  EXPECT_EQ(value("set_remote_settings", {{"settings", {{"allow", {" 10.0.0.* ", "", "FE80::1"}}}}}), nullptr);
  const json typed = {{"allow", {"10.0.0.*", "FE80::1"}}};
  EXPECT_EQ(value("get_remote_settings"), typed);

  // Two valid rules come before the bad one, so the unchanged list read afterwards proves that the
  // rules are checked as a whole before any is stored.
  EXPECT_EQ(error("set_remote_settings", {{"settings", {{"allow", {"10.0.0.1", "10.0.0.2", "bad rule!"}}}}}),
            "not an address rule: bad rule!");
  EXPECT_EQ(value("get_remote_settings"), typed);

  // No "allow", or the positional form of an empty list, stores the empty list.
  for (const json& empty : {json::object(), json::array({json::array()})}) {
    // Settings can be given as an object or as an array of the fields in order. The second value
    // is [[]], whose first field, the allow list, is itself empty.
    EXPECT_EQ(value("set_remote_settings", {{"settings", empty}}), nullptr);
    EXPECT_EQ(value("get_remote_settings"), (json{{"allow", json::array()}}));
  }
}

TEST_F(RemoteSettingsCommands, ArgumentsOfTheWrongShapeAreRefusedBeforeAnythingRuns) {
  // The cases cover a missing field, a port above 65535, a wrong type, an array that is too short
  // or too long, and a value that is neither object nor array.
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
    // Just the prefix is compared, because the text after the colon depends on what is wrong in
    // each case.
    EXPECT_TRUE(error(c.cmd, {{"settings", c.settings}})
                    .starts_with(std::string("invalid args `settings` for command `") + c.cmd + "`: "))
        << c.settings;
  }
  EXPECT_TRUE(error("set_udp_settings", json::object()).starts_with("invalid args `settings`"));
  // The defaults still being answered shows that none of the refused calls stored a part of its
  // settings, such as the valid port 9300 beside a token of the wrong type.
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
  // The zeroed address means port 0 on every IPv4 address, so the kernel picks the port and a
  // listener on any local IPv4 address collides with it.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int held = ntohs(address.sin_port);
  EXPECT_TRUE(error("set_udp_settings", {{"settings", {{"port", held}, {"enabled", true}}}})
                  .starts_with("UDP port " + std::to_string(held) + ": "));
  ::close(holder);
  // The new port is read back although the bind failed: storing does not depend on the listener
  // starting.
  EXPECT_EQ(value("get_udp_settings"), (json{{"port", held}, {"enabled", true}}));

  EXPECT_EQ(value("set_udp_settings", {{"settings", {{"port", held}, {"enabled", false}}}}), nullptr);
  EXPECT_EQ(stored()["udp"], (json{{"port", held}, {"enabled", false}}));
}

TEST_F(RemoteSettingsCommands, ControlApiStatusKeepsTheStartError) {
  EXPECT_EQ(value("get_ws_api_settings"), (json{{"port", 9252}, {"enabled", false}, {"token", ""}}));
  EXPECT_EQ(value("ws_api_status"), (json{{"running", false}, {"error", ""}}));

  // A port held by another listener: the settings stay stored, the status keeps the error.
  int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
  // Turning V6ONLY off makes this IPv6 socket hold the port for IPv4 as well, so the API's bind
  // collides whichever family it uses.
  int off = 0;
  ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int held = ntohs(address.sin6_port);
  // Kept whole, because the status must later repeat exactly this text and not just a similar one.
  const std::string failed = error("set_ws_api_settings", {{"settings", {{"port", held}, {"enabled", true}}}});
  EXPECT_TRUE(failed.starts_with("WebSocket API port " + std::to_string(held) + ": ")) << failed;
  EXPECT_EQ(value("ws_api_status"), (json{{"running", false}, {"error", failed}}));
  // The token was left out of the settings and reads back as an empty string.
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
  // The id is taken from the loaded board because the volume events name their list by id, and
  // fader 1 stands for the first column.
  const std::string first_list = loaded["value"]["board"]["columns"][0]["id"];

  std::uint16_t port = 0;
  // A candidate port can be taken between the probe and the start of the API. A failed start
  // leaves port at 0 and the next round probes a new one, up to five times.
  for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
    const std::uint16_t candidate = free_tcp_port();
    json started = answer("set_ws_api_settings", {{"settings", {{"port", candidate}, {"enabled", true}, {"token", "secret"}}}});
    if (started["ok"] == true) port = candidate;
  }
  ASSERT_NE(port, 0);
  EXPECT_EQ(value("ws_api_status"), (json{{"running", true}, {"error", ""}}));

  keltro::test::ChildProcess client({"/usr/bin/python3", "-c", kFaderClient, std::to_string(port)});
  ASSERT_TRUE(client.started());
  // The client prints one reply per line and flushes it, so the order is auth, set, get. The loop
  // ends when no further line comes, and a client that fails early shows up as fewer than three
  // replies.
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
  // Other events arrive between the ones sought, so up to 200 lines are searched. A fader at -6 dB
  // is a linear gain of 10^(-6/20), about 0.501, and the tolerance of 0.001 allows for rounding on
  // the way.
  for (int i = 0; i < 200 && !moved; ++i) {
    auto line = host.read_line(std::chrono::seconds(5));
    ASSERT_TRUE(line);
    json event = json::parse(*line);
    // Indexing a message without a payload gives null, and the is_object test must come first
    // because value() throws on anything but an object.
    const json& payload = event["payload"];
    moved = payload.is_object() && payload.value("listId", "") == first_list && payload.contains("volume") &&
            std::abs(payload["volume"].get<double>() - std::pow(10.0, -6.0 / 20.0)) < 1e-3;
  }
  EXPECT_TRUE(moved);
}

// A UDP port bound on every IPv4 address by this process, as another
// program would hold it.
class HeldUdpPort {
 public:
  // SOCK_CLOEXEC keeps a child process started meanwhile from inheriting the socket, which would
  // hold the port even after release().
  HeldUdpPort() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~HeldUdpPort() { release(); }
  // Can be called more than once: the descriptor is set to -1 after closing, so the destructor
  // does not close a number that may by then belong to another file.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Stays valid after release(), so a test can still name the port it has just freed.
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

class RemoteSettingsEdges : public test::RemoteHost {
 protected:
  json answer(const std::string& cmd, const json& args = json::object()) { return call(cmd, args); }
};

TEST_F(RemoteSettingsEdges, AnUnwritableSettingsFileRefusesEveryChangeAndLosesNothing) {
  // Read before the folder is locked, as the reference for the two later checks that the file has
  // not changed by a single byte.
  const std::string before = keltro::test::read_text(dir / "settings.json");
  keltro::test::UnwritableFolder folder(dir);
  if (!folder.set()) GTEST_SKIP() << "the file system cannot make " << dir << " immutable";

  // Each change differs from the current state, so one that slipped through would show in the
  // file, the ports, the status or the allow list.
  const json changes[][2] = {
      {"set_remote_settings", {{"allow", {"10.0.0.1"}}}},
      {"set_udp_settings", {{"port", 0}, {"enabled", false}}},
      {"set_ws_api_settings", {{"port", 0}, {"enabled", false}}},
  };
  for (const auto& change : changes) {
    const json refused = answer(change[0], {{"settings", change[1]}});
    ASSERT_EQ(refused["ok"], false) << change[0];
    const std::string text = refused["error"];
    // The file is replaced by way of a temporary file beside it, named
    // settings.json.<something>.tmp. In an immutable folder creating that file already fails, so
    // the old settings are never opened for writing.
    EXPECT_TRUE(text.starts_with("create " + (dir / "settings.json.").string())) << text;
    EXPECT_TRUE(text.ends_with(".tmp: Operation not permitted")) << text;
  }
  // Nothing else changed: the file, what runs and what the status says.
  EXPECT_EQ(keltro::test::read_text(dir / "settings.json"), before);
  // Both listeners keep their ports although two of the changes would have disabled them: a failed
  // store ends the command before it touches what runs.
  EXPECT_EQ(control("remote-ports"), (json{{"udp", udp_port}, {"wsApi", ws_port}}));
  EXPECT_EQ(answer("ws_api_status")["value"], (json{{"running", true}, {"error", ""}}));
  EXPECT_EQ(answer("get_remote_settings")["value"], (json{{"allow", json::array()}}));

  // A remote level is applied and stays in force though it cannot be
  // stored; the failed store sends nothing and is not repeated by itself
  // once the folder can be written again.
  auto client = keltro::test::WsTestClient::connect("127.0.0.1", ws_port);
  ASSERT_TRUE(client);
  ASSERT_EQ(json::parse(*client->request(R"({"method":"auth","token":"secret"})"))["success"], true);
  ASSERT_EQ(json::parse(*client->request(R"({"method":"set","path":"/audio/mixers/0/faders/2/fader","payload":-6})"))["success"],
            true);
  // Released once the hub has tried to store the level (after its quiet
  // period) and is done with it.
  ASSERT_TRUE(keltro::test::eventually([&] { return control("remote-settled") == true; }));
  folder.release();
  // Waits half a second for a write that must not come: zero means the failed store was not
  // retried when the folder became writable.
  EXPECT_EQ(writes->wait_for(1, std::chrono::milliseconds(500)), 0);
  // Collects the events still waiting, so that the count below includes a second volume event if
  // one was sent.
  drain();
  const auto volumes = volumes_of("L2");
  ASSERT_EQ(volumes.size(), 1u);  // the apply; the store failed
  for (double volume : volumes) EXPECT_NEAR(volume, std::pow(10.0, -6.0 / 20.0), 1e-6);
  EXPECT_EQ(keltro::test::read_text(dir / "settings.json"), before);
}

TEST_F(RemoteSettingsEdges, AUdpPortHeldByAnotherProgramIsRetriedForHalfASecond) {
  // Held throughout: refused after the retries, stored, no listener left.
  HeldUdpPort held;
  const auto start = test::Clock::now();
  const json refused = answer("set_udp_settings", {{"settings", {{"port", held.port()}, {"enabled", true}}}});
  const auto waited = test::Clock::now() - start;
  EXPECT_EQ(refused["error"], "UDP port " + std::to_string(held.port()) + ": Address already in use");
  // The retries last about 500 ms; the bound of 480 leaves a little room for timer inaccuracy.
  EXPECT_GE(waited, std::chrono::milliseconds(480));
  EXPECT_EQ(answer("get_udp_settings")["value"], (json{{"port", held.port()}, {"enabled", true}}));
  // The earlier listener is gone too: it was stopped for the change and is not brought back when
  // the new port cannot be taken.
  EXPECT_EQ(control("remote-ports")["udp"], nullptr);

  // Released within the half second: taken, and datagrams reach the board.
  HeldUdpPort brief;
  // The command blocks this thread while it retries, so the port has to be freed from another one.
  // At 150 ms the first attempts have failed and enough of the half second is left for a later one
  // to succeed.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    brief.release();
  });
  const json taken = answer("set_udp_settings", {{"settings", {{"port", brief.port()}, {"enabled", true}}}});
  // Joined before the checks, since the thread uses brief, which must outlive it.
  release.join();
  EXPECT_EQ(taken["ok"], true) << taken.dump();
  EXPECT_EQ(control("remote-ports")["udp"], brief.port());
  keltro::test::UdpSender(brief.port()).send("PLAYA");
  EXPECT_TRUE(keltro::test::eventually([&] {
    // Each poll first takes in new events for 50 ms and then searches those collected, so a status
    // that arrived between two polls is not missed.
    drain(std::chrono::milliseconds(50));
    for (const auto& status : events("cart-status")) {
      if (status["cellId"] == "c1" && status["state"] == "playing") return true;
    }
    return false;
  }));
}

// The blocking work of set_udp_settings that never runs (the runtime is
// shutting down) answers the command's own failure text; nothing is stored.
TEST(RemoteSettingsTask, WorkThatCannotRunAnswersTaskPanicked) {
  keltro::test::TempDataFolder data;
  fs::create_directories(data.dir);
  // UDP starts disabled, so the set-up opens no UDP listener and a stored change would be visible
  // as enabled turning true.
  keltro::test::write_text(data.dir / "settings.json", R"({"udp":{"enabled":false,"port":0}})");
  auto output = std::make_shared<audio::VirtualHost>();
  output->add_device(audio::stereo_device("speakers", "Speakers"));
  output->set_default("speakers");
  auto context = std::make_shared<AppContext>();
  context->app = std::make_shared<test::RecordingApp>();
  context->runtime = std::make_shared<Runtime>();
  const BackgroundThreads background = setup_app(*context, output);
  // Shut down after the set-up, which needs a working runtime, and before the command, whose
  // blocking work is then refused. The dropped work takes the unanswered call with it, and
  // destroying that call sends the rejection.
  context->runtime->shutdown();

  test::ReplySlot reply;
  invoke_command(context, Call("set_udp_settings", {{"settings", {{"port", 0}, {"enabled", true}}}}, reply.fn(), {}));
  // The reply is JSON text, so the expected string includes its quotation marks.
  EXPECT_EQ(reply.wait().json, R"("set_udp_settings: task panicked: call dropped")");
  EXPECT_EQ(keltro::test::read_text(data.dir / "settings.json"), R"({"udp":{"enabled":false,"port":0}})");
  background.stop();
}

}  // namespace
}  // namespace keltro::app
