// Remote play end to end on the private PulseAudio server of
// scripts/pulse-server: a datagram sent by socat from another process
// reaches the listener the set-up step started, the hub starts the armed
// cart of list A, and its sound is recorded from the monitor of the sink
// that list plays on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "app/host/command_host.h"
#include "app/host/loop_hold_failure.h"
#include "remote/udp_peer.h"
#include "support/data_folder.h"
#include "support/eventually.h"
#include "support/pulse_tools.h"
#include "support/wav_file.h"

namespace keltro::app {
namespace {

using nlohmann::json;

float loudest(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  return peak;
}

TEST(PulseRemotePlay, ADatagramFromSocatIsHeardOnTheSinkOfListA) {
  if (!keltro::test::pulse_server_configured()) GTEST_SKIP() << "no private sound server (scripts/pulse-server)";
  const std::string list_sink = "keltro_remote_a_" + std::to_string(::getpid());
  const std::string other_sink = "keltro_remote_b_" + std::to_string(::getpid());
  keltro::test::TemporarySink sink_a(list_sink, "Keltro Remote A");
  keltro::test::TemporarySink sink_b(other_sink, "Keltro Remote B");
  ASSERT_TRUE(sink_a.loaded() && sink_b.loaded());

  keltro::test::TempDataFolder data;
  std::filesystem::create_directories(data.dir);
  const auto tone = data.temp / "tone.wav";
  keltro::test::write_tone_wav(tone, keltro::test::Tone{.seconds = 10.0, .frequency = 1000.0});
  keltro::test::write_text(data.dir / "settings.json",
                           json{{"udp", {{"port", 0}, {"enabled", true}}},
                                {"audio", {{"listDeviceIds", {{"A", "pulse:" + list_sink}, {"B", "pulse:" + other_sink}}}}}}
                               .dump());
  keltro::test::write_text(
      data.dir / "library.json",
      json{{"columns", {{{"id", "A"}, {"name", "Jingles"}}, {{"id", "B"}, {"name", "Beds"}}}},
           {"cards",
            {{{"id", "a1"}, {"label", "Top of the hour"}, {"column", "A"}, {"artist", ""}, {"filePath", tone.string()},
              {"durationMs", 10000}, {"position", 1000}}}}}
          .dump());
  keltro::test::MonitorRecording on_a(list_sink, data.temp / "a.raw");
  keltro::test::MonitorRecording on_b(other_sink, data.temp / "b.raw");

  std::mutex mutex;
  std::vector<json> events;
  host::HostOptions options;
  options.audio = host::AudioKind::pulse;
  options.on_loop_hold = host::fail_on_loop_hold();
  host::CommandHost host(options, [&](std::string_view line) {
    json message = json::parse(line);
    std::lock_guard lock(mutex);
    if (message.contains("event")) events.push_back(std::move(message));
  });
  auto seen = [&](const json& event) {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), event) != events.end();
  };
  host.submit(R"({"id":1,"cmd":"board_load"})");
  host.finish();
  const auto port = host.states().control->udp_port();
  ASSERT_TRUE(port);

  keltro::test::send_with_socat("PLAYA\n", *port);
  EXPECT_TRUE(keltro::test::eventually(
      [&] { return seen({{"event", "remote-play"}, {"payload", {{"cellId", "a1"}, {"error", nullptr}}}}); }));
  // An idle null sink delivers in bursts: wait for the tone to show.
  EXPECT_TRUE(keltro::test::eventually([&] { return loudest(on_a.samples()) >= 0.2f; }, std::chrono::seconds(8)));
  EXPECT_LT(loudest(on_b.samples()), 0.01f);
  EXPECT_TRUE(host.states().audio->playout->is_cart_busy("a1"));

  keltro::test::send_with_socat(" stopa\n", *port);
  EXPECT_TRUE(keltro::test::eventually([&] { return !host.states().audio->playout->is_cart_busy("a1"); }));
  // The page hears of it as the cart's last status.
  auto last_state = [&] {
    std::lock_guard lock(mutex);
    json state;
    for (const json& e : events) {
      if (e["event"] == "cart-status" && e["payload"]["cellId"] == "a1") state = e["payload"]["state"];
    }
    return state;
  };
  EXPECT_TRUE(keltro::test::eventually([&] { return last_state() == "stopped"; }));
}

}  // namespace
}  // namespace keltro::app
