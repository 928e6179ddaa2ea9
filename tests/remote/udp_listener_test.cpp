#include "remote/udp/udp_server.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/platform/log_sinks.h"
#include "core/testing/log_capture.h"
#include "remote/allow/this_computer.h"
#include "remote/udp_peer.h"
#include "support/data_folder.h"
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

// Standard error put on a pipe of one page that nobody reads (a terminal
// stopped with Ctrl+S, a stalled journal) for the test's life.
class UnreadStandardError {
 public:
  UnreadStandardError() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    reader_ = ends[0];
    EXPECT_GT(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
    saved_ = ::dup(STDERR_FILENO);
    EXPECT_EQ(::dup2(ends[1], STDERR_FILENO), STDERR_FILENO);
    ::close(ends[1]);
  }
  ~UnreadStandardError() {
    close_reader();
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  // The bytes waiting in the pipe.
  int unread() const {
    int bytes = -1;
    EXPECT_EQ(::ioctl(reader_, FIONREAD, &bytes), 0);
    return bytes;
  }
  // A writer still trying fails from now on (the reader is gone).
  void close_reader() {
    if (reader_ >= 0) ::close(std::exchange(reader_, -1));
  }

 private:
  int reader_ = -1;
  int saved_ = -1;
};

// Any allowed sender can flood the program's standard error, since every
// datagram outside the grammar is warned about. With standard error unread,
// the warnings wait in the log's queue: the listener goes on warning and acts
// on its next command while the pipe is still full.
TEST_F(UdpListenerTest, AStandardErrorNobodyReadsHoldsUpNeitherTheWarningsNorTheNextCommand) {
  test::TempDataFolder data;
  UnreadStandardError standard_error;
  auto sinks = core::install_log_sinks();
  start();
  test::UdpSender sender(server->port());
  const std::string bad = "BAD" + std::string(100, 'x');
  const std::string warning = R"(udp: ignoring unrecognized command ")" + bad + "\"";
  constexpr std::size_t kFlood = 400;  // some 60 KiB of warnings, 15 times the pipe
  for (std::size_t sent = 0; sent < kFlood; sent += 50) {
    for (int i = 0; i < 50; ++i) sender.send(bad);
    ASSERT_TRUE(test::eventually([&] { return count(warning) == sent + 50; })) << "the listener is held at " << sent;
  }
  sender.send("STOPA");
  EXPECT_EQ(recorder.wait_for(1), (std::vector<UdpCommand>{{Kind::stop, 1, {}}}));
  const int unread = standard_error.unread();
  EXPECT_GT(unread, 0);
  EXPECT_LE(unread, 4096);  // still full: nobody read it meanwhile
  standard_error.close_reader();
  sinks.reset();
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
