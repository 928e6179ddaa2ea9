// The Control API's settings section and its server's life: start, stop,
// restart with clients connected, a port held by another program.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/settings/data_dir.h"
#include "core/settings/settings_file.h"
#include "fake_gate.h"
#include "process_counts.h"
#include "remote/api/control_api.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"
#include "ws_test_client.h"

namespace keltro::remote {
namespace {

using namespace std::chrono_literals;

// An object is read by key and an array by position: port, enabled, token. The token may be left
// out and stays empty, and an unknown key in an object is ignored, but a fourth array element is
// not. One bad value gives up the whole section for the defaults: 70000 does not fit a 16-bit
// port, 9000.0 is a floating number rather than an integer, and a null token is not the same as a
// missing one.
TEST(WsApiSettings, SectionReadsWithItsDefaultsAsAWhole) {
  const WsApiSettings defaults;
  struct Case {
    const char* section;
    WsApiSettings expected;
  };
  const Case cases[] = {
      {R"({"port": 9000, "enabled": true})", {9000, true, ""}},
      {R"({"port": 9000, "enabled": true, "token": "s3cret", "other": 1})", {9000, true, "s3cret"}},
      {R"([9001, true])", {9001, true, ""}},
      {R"([9001, false, "t"])", {9001, false, "t"}},
      {R"([9001, false, "t", 4])", defaults},
      {R"({"port": 70000, "enabled": true})", defaults},
      {R"({"port": 9000, "enabled": "yes"})", defaults},
      {R"({"port": 9000.0, "enabled": true})", defaults},
      {R"({"port": -1, "enabled": true})", defaults},
      {R"({"port": 9000, "enabled": true, "token": null})", defaults},
      {R"({"enabled": true})", defaults},
      {R"("on")", defaults},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws_api_settings_from_value(nlohmann::json::parse(c.section)), c.expected) << c.section;
  }
}

TEST(WsApiSettings, StoredPrivatelyBesideOtherSectionsAndReadBack) {
  test::TempDataFolder data;
  EXPECT_EQ(load_ws_api_settings(), WsApiSettings{});
  // Written before the API's own section, so that a save replacing the whole file would lose the
  // port checked below.
  ASSERT_TRUE(core::save_settings_section({{"udp", {{"port", 9251}}}}));
  ASSERT_TRUE(save_ws_api_settings({9300, true, "tok"}));
  EXPECT_EQ(load_ws_api_settings(), (WsApiSettings{9300, true, "tok"}));
  EXPECT_EQ(core::read_settings()["udp"]["port"], 9251);
  struct stat file{}, folder{};
  ASSERT_EQ(::stat(core::settings_file_path().c_str(), &file), 0);
  ASSERT_EQ(::stat(core::settings_file_path().parent_path().c_str(), &folder), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits: read and write
  // for the owner alone, plus search on the folder.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

class ControlApiServer : public ::testing::Test {
 protected:
  std::shared_ptr<test::FakeGate> gate = std::make_shared<test::FakeGate>();
  // Takes the gate while it is being constructed, so it must stay declared after it.
  ControlApi api{gate};
};

TEST_F(ControlApiServer, PortHeldElsewhereLeavesItStoppedWithTheKeptErrorUntilDisabled) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The constructor binds and listens, so the port stays
  // taken as long as the holder lives.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::tcp::v4(), 0});
  const auto port = holder.local_endpoint().port();

  auto result = api.apply_settings({port, true, ""});
  ASSERT_FALSE(result);
  const auto expected = fmt::format("WebSocket API port {}: Address already in use", port);
  EXPECT_EQ(result.error(), expected);
  EXPECT_FALSE(api.is_running());
  EXPECT_EQ(api.last_error(), expected);

  // Disabling needs no port, so it succeeds while the holder still has this one, and it clears the
  // kept error.
  EXPECT_TRUE(api.apply_settings({port, false, ""}));
  EXPECT_EQ(api.last_error(), "");
}

TEST_F(ControlApiServer, RestartClosesEveryClientAndServesAgainAtOnceOnTheSamePort) {
  ASSERT_TRUE(api.apply_settings({0, true, "first"}));
  const auto port = *api.port();
  // Polled, as the threads may take their names a little after the start. With a five-digit port
  // the name is 15 characters, the longest Linux keeps for a thread.
  EXPECT_TRUE(test::eventually([&] { return test::threads_named(fmt::format("ws-accept-{}", port)) == 2; }));
  auto v4 = test::WsTestClient::connect("127.0.0.1", port);
  auto v6 = test::WsTestClient::connect("::1", port);
  ASSERT_TRUE(v4 && v6);
  ASSERT_TRUE(v4->request(R"({"method":"get","path":"/general/_api_version"})"));

  // The first round changes the token; the other two apply identical settings and must still
  // restart the server and drop its clients.
  for (int restart = 0; restart < 3; ++restart) {
    ASSERT_TRUE(api.apply_settings({port, true, "second"})) << api.last_error();
    EXPECT_TRUE(api.is_running());
    EXPECT_TRUE(v4->wait_closed(5s));
    EXPECT_TRUE(v6->wait_closed(5s));
    EXPECT_EQ(v4->close_code(), 0);
    // There is no retry here: both address families must accept again by the time apply_settings
    // returns.
    v4 = test::WsTestClient::connect("127.0.0.1", port);
    v6 = test::WsTestClient::connect("::1", port);
    ASSERT_TRUE(v4 && v6);
  }
  // The new server knows only the new token, and counts its clients afresh.
  EXPECT_EQ(v4->request(R"({"method":"auth","token":"second","msgID":1})"),
            R"({"method":"auth","msgID":1,"success":true})");
  // Eight clients have connected by now, two at first and two in each round; the payload counts
  // the last pair alone.
  EXPECT_EQ(v6->request(R"({"method":"get","path":"/general/_activewebsockets"})"),
            R"({"method":"get","msgID":null,"path":"/general/_activewebsockets","payload":2,"success":true})");

  EXPECT_TRUE(api.apply_settings({port, false, ""}));
  EXPECT_FALSE(api.is_running());
  EXPECT_TRUE(v4->wait_closed(5s));
  EXPECT_TRUE(test::eventually([&] { return test::threads_named(fmt::format("ws-accept-{}", port)) == 0; }));
  EXPECT_EQ(test::tcp_connect("127.0.0.1", port), -1);
}

}  // namespace
}  // namespace keltro::remote
