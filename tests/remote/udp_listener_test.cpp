#include "remote/udp/udp_server.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/testing/log_capture.h"
#include "remote/allow/this_computer.h"
#include "remote/udp_peer.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace keltro::remote {
namespace {

using namespace std::chrono_literals;
using Kind = UdpCommandKind;

bool has_thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::error_code ignored;
    if (std::filesystem::exists(task.path() / "comm", ignored) && test::read_text(task.path() / "comm") == name + "\n") {
      return true;
    }
  }
  return false;
}

// Whether a thread of that name shows up (or, with `present` false, is gone).
bool thread_named(const std::string& name, bool present = true) {
  return test::eventually([&] { return has_thread_named(name) == present; });
}

struct UdpListenerTest : ::testing::Test {
  core::LogCapture log;
  test::RecordingHandler recorder;
  std::unique_ptr<UdpServer> server;

  void start(std::shared_ptr<AllowList> allow = AllowList::create({}), UdpHandler handler = nullptr) {
    auto socket = bind_udp(0);
    ASSERT_TRUE(socket) << socket.error().text;
    auto started = spawn_udp_listener(*socket, std::move(allow), handler ? handler : recorder.handler());
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }
  std::size_t count(const std::string& message) { return log.count(message); }
  // Waits until a log line appears (the listener logs after acting).
  bool wait_for_log(const std::string& message) {
    return test::eventually([&] { return count(message) != 0; });
  }
};

TEST_F(UdpListenerTest, CommandsFromAnotherProcessReachTheHandlerInOrderAndBadOnesAreWarned) {
  start();
  const auto port = server->port();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(thread_named("udp-" + std::to_string(port)));
  EXPECT_EQ(count("udp server listening on 0.0.0.0:" + std::to_string(port)), 1u);

  for (const char* text : {"PLAYA", "selectc007", " PlayB\r\n", "PLAY A", "\xff", "SELECTA0"}) {
    test::send_with_socat(text, port);
  }
  test::UdpSender(port).send("");
  test::UdpSender(port).send(std::string("STOP\0P", 6));
  test::send_with_socat("stopp", port);

  auto commands = recorder.wait_for(4);
  EXPECT_EQ(commands, (std::vector<UdpCommand>{{Kind::play, 1, {}},
                                               {Kind::select, 3, 7},
                                               {Kind::play, 2, {}},
                                               {Kind::stop, 16, {}}}));
  EXPECT_EQ(count(R"(udp: ignoring unrecognized command "PLAY A")"), 1u);
  EXPECT_EQ(count("udp: ignoring non-UTF-8 datagram"), 1u);
  EXPECT_EQ(count(R"(udp: ignoring unrecognized command "SELECTA0")"), 1u);
  EXPECT_EQ(count(R"(udp: ignoring unrecognized command "")"), 1u);
  EXPECT_EQ(count(R"(udp: ignoring unrecognized command "STOP\0P")"), 1u);
}

TEST_F(UdpListenerTest, OversizeDatagramsAreDroppedWholeWithoutPausingTheListener) {
  start();
  test::UdpSender sender(server->port());
  sender.send("PLAYA" + std::string(251, ' '));  // 256 bytes: acted on
  ASSERT_EQ(recorder.wait_for(1).size(), 1u);
  // With a 100 ms pause per long datagram these 60 would hold the PLAY back 6 s.
  for (int i = 0; i < 60; ++i) sender.send("PLAYB" + std::string(252 + static_cast<std::size_t>(i), ' '));
  sender.send("STOPC");
  auto commands = recorder.wait_for(2, 3s);
  EXPECT_EQ(commands, (std::vector<UdpCommand>{{Kind::play, 1, {}}, {Kind::stop, 3, {}}}));
  EXPECT_EQ(count("udp recv error: Message too long"), 1u);  // the rest held back for the next report
}

TEST_F(UdpListenerTest, RefusedSenderIsNeitherDecodedNorParsed) {
  start(AllowList::create({"10.0.0.*"}, core::system_clock(), [](const IpAddress&) { return false; }));
  test::send_with_socat("\xff", server->port());
  test::send_with_socat("PLAYA", server->port());
  ASSERT_TRUE(wait_for_log("UDP: refused 127.0.0.1 — not an allowed sender"));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(recorder.commands().empty());
  EXPECT_EQ(count("udp: ignoring non-UTF-8 datagram"), 0u);
  EXPECT_EQ(log.records().size(), 2u);  // the listening line and one report
}

TEST_F(UdpListenerTest, StopEndsTheThreadWithoutHandlingAWaitingDatagramAndFreesThePort) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  auto handler = std::make_shared<const std::function<void(const UdpCommand&)>>([&](const UdpCommand&) {
    entered.set_value();
    released.wait();
  });
  start(AllowList::create({}), handler);
  const auto port = server->port();
  test::UdpSender sender(port);
  sender.send("PLAYA");
  entered.get_future().wait();
  sender.send("PLAYB");  // waits in the socket while the handler runs
  // The handler returns once stop() has begun.
  auto releaser = std::async(std::launch::async, [&] {
    const bool stopping = test::eventually([&] { return server->stopping(); });
    release.set_value();
    return stopping;
  });
  server->stop();
  EXPECT_TRUE(releaser.get());
  EXPECT_EQ(count("udp server on port " + std::to_string(port) + " stopped"), 1u);
  EXPECT_TRUE(thread_named("udp-" + std::to_string(port), false));
  server->stop();  // a second stop finds no thread
  server.reset();
  EXPECT_TRUE(bind_udp(port).has_value());
}

TEST_F(UdpListenerTest, ListenerThatDoesNotEndWithinTwoSecondsIsLeftBehind) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  auto handler = std::make_shared<const std::function<void(const UdpCommand&)>>([&, released](const UdpCommand&) {
    entered.set_value();
    released.wait();
  });
  start(AllowList::create({}), handler);
  const auto port = server->port();
  test::UdpSender(port).send("PLAYA");
  entered.get_future().wait();
  server->stop();
  EXPECT_EQ(count("udp server on port " + std::to_string(port) +
                  " did not stop — left behind, so the port stays bound"),
            1u);
  EXPECT_FALSE(bind_udp(port).has_value());
  release.set_value();
  ASSERT_TRUE(wait_for_log("udp server on port " + std::to_string(port) + " stopped"));
}

}  // namespace
}  // namespace keltro::remote
