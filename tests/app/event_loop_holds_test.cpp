// The event-loop thread never waits for a device open, a socket close or a
// bind retry: each case runs in a command host whose dispatches are timed,
// and a dispatch that holds the loop over its limit fails the test.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/host/command_host.h"
#include "app/host/loop_hold_failure.h"
#include "audio/testing/virtual_host.h"
#include "core/testing/log_capture.h"
#include "remote/api/control_api.h"
#include "remote/udp/udp_socket.h"
#include "support/data_folder.h"
#include "support/eventually.h"
#include "support/wav_file.h"
#include "ws_test_client.h"

namespace keltro::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The host's output lines, and a wait for the answer of one call.
class Page {
 public:
  void take(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(json::parse(line));
    changed_.notify_all();
  }
  // Where the answer of the call is among the lines (after answer(id)).
  std::size_t index_of(int id) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].contains("id") && lines_[i]["id"] == id) return i;
    }
    return lines_.size();
  }
  json answer(int id) {
    std::unique_lock lock(mutex_);
    json found;
    const bool came = changed_.wait_for(lock, 30s, [&] {
      for (const json& line : lines_) {
        if (line.contains("id") && line["id"] == id) {
          found = line;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(came) << "no answer to call " << id;
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> lines_;
};

std::string call(int id, const std::string& cmd, const json& args = json::object()) {
  return json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

TEST(EventLoopHolds, ADeviceChangeBehindASlowDeviceOpenLeavesTheLoopFreeAndNoCartOnTheOldDevice) {
  keltro::test::TempDataFolder data;
  keltro::test::write_tone_wav(data.temp / "tone.wav", keltro::test::Tone{.seconds = 2.0});
  Page page;
  host::CommandHost host(host::timed_options(), [&](std::string_view line) { page.take(line); });
  auto* devices = dynamic_cast<audio::VirtualHost*>(host.output_host().get());
  ASSERT_NE(devices, nullptr);
  devices->add_device(audio::stereo_device("studio", "Studio"));
  devices->set_open_delay(1500ms);

  // The play opens the list's engine on the default device (slowly); the
  // device change waits for that open, the loop does not.
  host.submit(call(1, "cart_play",
                   {{"cellId", "c1"}, {"columnId", "L1"}, {"filePath", (data.temp / "tone.wav").string()},
                    {"durationMs", 2000}}));
  ASSERT_TRUE(keltro::test::eventually([&] { return devices->opens_begun() == 1; }));
  host.submit(call(2, "set_list_audio_device", {{"listId", "L1"}, {"deviceId", "virtual:studio"}}));
  host.submit(call(3, "app_version"));
  EXPECT_EQ(page.answer(3)["value"], "35.1204");
  EXPECT_EQ(page.answer(2)["ok"], true) << page.answer(2).dump();
  EXPECT_GE(page.index_of(2), page.index_of(3)) << "the device change waited for the open, the loop did not";
  EXPECT_EQ(page.answer(1)["ok"], true) << page.answer(1).dump();
  host.finish();
  EXPECT_TRUE(keltro::test::eventually([&] { return devices->open_streams("speakers") == 0; }))
      << "a cart plays on the device its list has left";
}

TEST(EventLoopHolds, RestartingTheControlApiWhileAClientLingersLeavesTheLoopFree) {
  keltro::test::TempDataFolder data;
  std::filesystem::create_directories(data.dir);
  keltro::test::write_text(data.dir / "settings.json", R"({"wsApi":{"enabled":true,"port":0,"token":"t"}})");
  Page page;
  host::CommandHost host(host::timed_options(), [&](std::string_view line) { page.take(line); });
  const auto port = host.states().control->api()->port();
  ASSERT_TRUE(port);
  // A client that never reads: its connection ends only after the server's
  // Close has lingered unanswered.
  auto client = keltro::test::WsTestClient::connect("127.0.0.1", *port);
  ASSERT_TRUE(client);
  ASSERT_TRUE(keltro::test::eventually([&] { return remote::client_count(*host.states().control->api()->running_context()) == 1; }));

  host.submit(call(1, "set_ws_api_settings", {{"settings", {{"port", 0}, {"enabled", true}, {"token", "t"}}}}));
  host.submit(call(2, "ws_api_status"));
  EXPECT_EQ(page.answer(1)["ok"], true) << page.answer(1).dump();
  EXPECT_EQ(page.answer(2)["ok"], true);
  host.submit(call(3, "ws_api_status"));
  EXPECT_EQ(page.answer(3)["value"], (json{{"running", true}, {"error", ""}}));
  host.finish();
}

TEST(EventLoopHolds, AUdpPortStillHeldAtSetUpIsRetriedOffTheLoop) {
  keltro::test::TempDataFolder data;
  auto held = remote::bind_udp(0);
  ASSERT_TRUE(held);
  const std::uint16_t port = (*held)->local_port();
  std::filesystem::create_directories(data.dir);
  keltro::test::write_text(data.dir / "settings.json",
                           R"({"udp":{"enabled":true,"port":)" + std::to_string(port) + "}}");
  core::LogCapture log;
  Page page;
  host::CommandHost host(host::timed_options(), [&](std::string_view line) { page.take(line); });
  host.submit(call(1, "app_version"));
  EXPECT_EQ(page.answer(1)["value"], "35.1204");
  // The retries give up behind the loop's back and say so.
  EXPECT_TRUE(keltro::test::eventually([&] {
    for (const auto& record : log.records()) {
      if (record.message.starts_with(fmt::format("udp server init failed: UDP port {}: ", port))) return true;
    }
    return false;
  }));
  EXPECT_FALSE(host.states().control->udp_port());
  host.finish();
}

}  // namespace
}  // namespace keltro::app
