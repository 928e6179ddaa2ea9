// The playout commands on the private PulseAudio server of
// scripts/pulse-server: the device list shows the server's sinks, and a list
// routed to one of them plays its cart there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "app/host/host_process.h"
#include "support/eventually.h"
#include "support/pulse_tools.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace keltro::app {
namespace {

using nlohmann::json;
using test::HostProcess;

TEST(PlayoutCommandsPulse, ListsTheSinksAndPlaysOnTheChosenOne) {
  if (!keltro::test::pulse_server_configured()) GTEST_SKIP() << "no private sound server (scripts/pulse-server)";
  const std::string name = "keltro_cmds_" + std::to_string(::getpid());
  keltro::test::TemporarySink sink(name, "Keltro Command Sink");
  ASSERT_TRUE(sink.loaded());
  keltro::test::TempDir files;
  keltro::test::write_tone_wav(files / "tone.wav", keltro::test::Tone{.seconds = 3.0, .frequency = 1000.0});
  keltro::test::MonitorRecording recording(name, files / "monitor.raw");
  HostProcess host({"--audio", "pulse"});

  const json devices = host.call(1, "list_audio_outputs").back()["value"];
  const json expected = {{"id", "pulse:" + name}, {"name", "Keltro Command Sink"}, {"isDefault", false}};
  EXPECT_NE(std::find(devices.begin(), devices.end(), expected), devices.end()) << devices.dump();

  EXPECT_EQ(host.call(2, "set_list_audio_device", {{"listId", "L1"}, {"deviceId", "pulse:" + name}}).back()["ok"], true);
  const json played = host.call(3, "cart_play", {{"cellId", "c1"}, {"columnId", "L1"},
                                                 {"filePath", (files / "tone.wav").string()}, {"durationMs", 3000}})
                          .back();
  ASSERT_EQ(played["ok"], true) << played.dump();

  // An idle null sink delivers in bursts: wait for the tone to show.
  EXPECT_TRUE(keltro::test::eventually([&] { return keltro::test::peak(recording.samples()) >= 0.2f; }));
  EXPECT_EQ(host.call(4, "cart_stop_all").back()["ok"], true);
}

}  // namespace
}  // namespace keltro::app
