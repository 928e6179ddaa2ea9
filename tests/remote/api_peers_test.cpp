// The Control API with real WebSocket clients: Debian's python3-websockets
// and python3-websocket, the npm `ws` package and `wscat`, over IPv4 and
// IPv6 loopback.

#include <gtest/gtest.h>

#include "fake_gate.h"
#include "process_counts.h"
#include "remote/api/control_api.h"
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
  auto run = test::run_command(fmt::format("NODE_PATH={}/node_modules node {}/node_peers.js {} {} peer-token",
                                           KELTRO_NODE_PEERS_DIR, KELTRO_PEERS_DIR, GetParam(), port()));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_FALSE(ui.switches().allow_import);
}

TEST_P(ApiPeers, Wscat) {
  const auto host = GetParam() == "::1" ? "[::1]" : GetParam();
  auto run = test::run_command(fmt::format(
      // wscat ends as soon as its standard input does: keep it open a while.
      R"(sleep 3 | {}/node_modules/.bin/wscat -c ws://{}:{}/wscat -w 1 -x '{{"method":"get","path":"/general/_api_version","msgID":3}}')",
      KELTRO_NODE_PEERS_DIR, host, port()));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find(R"({"method":"get","msgID":3,"path":"/general/_api_version","payload":"1.0.0","success":true})"),
            std::string::npos)
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(Loopback, ApiPeers, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return info.param == "::1" ? "v6" : "v4"; });

}  // namespace
}  // namespace keltro::remote
