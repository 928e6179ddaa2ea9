// The Control API with real WebSocket clients: Debian's python3-websockets
// and python3-websocket, the npm `ws` package and `wscat`, over IPv4 and
// IPv6 loopback.

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "fake_gate.h"
#include "process_counts.h"
#include "remote/api/control_api.h"
#include "support/child_process.h"
#include "ui_stub.h"

namespace keltro::remote {
namespace {

class ApiPeers : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ui.install(api);
    ASSERT_TRUE(api.start(0, "peer-token"));
  }
  std::string port() { return std::to_string(*api.port()); }

  test::UiStub ui;
  ControlApi api{std::make_shared<test::FakeGate>()};
};

TEST_P(ApiPeers, PythonClients) {
  auto run = test::run_command(
      fmt::format("/usr/bin/python3 {}/python_peers.py {} {} peer-token", KELTRO_PEERS_DIR, GetParam(), port()));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_FALSE(ui.switches().allow_drop);
}

TEST_P(ApiPeers, NodeWsClient) {
  auto run = test::run_command(fmt::format("NODE_PATH={}/node_modules {} {}/node_peers.js {} {} peer-token",
                                           KELTRO_NODE_PEERS_DIR, KELTRO_NODE, KELTRO_PEERS_DIR, GetParam(), port()));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_FALSE(ui.switches().allow_import);
}

TEST_P(ApiPeers, Wscat) {
  const std::string host = GetParam() == "::1" ? "[::1]" : GetParam();
  const std::string expected =
      R"({"method":"get","msgID":3,"path":"/general/_api_version","payload":"1.0.0","success":true})";
  // wscat ends as soon as its standard input does: the pipe stays open until
  // the reply has been read, however long node takes to start.
  test::ChildProcess wscat({KELTRO_NODE, KELTRO_NODE_PEERS_DIR "/node_modules/wscat/bin/wscat", "-c",
                            fmt::format("ws://{}:{}/wscat", host, port()), "-w", "5", "-x",
                            R"({"method":"get","path":"/general/_api_version","msgID":3})"},
                           {}, true);
  ASSERT_TRUE(wscat.started());
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (output.find(expected) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    auto line = wscat.read_line(std::chrono::seconds(1));
    if (line) output += *line + "\n";
    else if (wscat.wait(std::chrono::milliseconds(0))) break;
  }
  EXPECT_NE(output.find(expected), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Loopback, ApiPeers, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return info.param == "::1" ? "v6" : "v4"; });

}  // namespace
}  // namespace keltro::remote
