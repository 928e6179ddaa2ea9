/*
 * Tests the thread that opens an output device and feeds the mixer to it, on a virtual host and at
 * the end on a PulseAudio sink. Running starts audio_thread_main and waits for its one status, so
 * once it is constructed the device is open or the failure is known. From then on test and thread
 * share the players, the master gain and the stream health: a test adds a player, lets the device
 * render, and compares the samples that came out. Closing the keep-alive makes the thread let go
 * of its stream, and Running does so when it is destroyed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/playback/audio_thread.h"
#include "audio/testing/virtual_host.h"
#include "audio/output/pulse_host.h"
#include "core/testing/log_capture.h"
#include "support/eventually.h"
#include "support/pulse_tools.h"
#include "support/temp_dir.h"

namespace keltro::audio {
namespace {

using namespace std::chrono_literals;

// Gives the device a single configuration, so the thread has no other format or channel count to
// choose; the rate is 48000 unless a range is given.
VirtualDeviceSpec only(std::string id, std::uint16_t channels, SampleFormat format,
                       std::uint32_t lo = 48000, std::uint32_t hi = 48000) {
  VirtualDeviceSpec spec;
  spec.id = id;
  spec.name = "Card " + id;
  spec.configs = {{channels, lo, hi, format}};
  return spec;
}

// An audio thread on a virtual host, with the engine's side of its channels.
struct Running {
  std::shared_ptr<OutputHost> host;
  SharedPlayers players = make_players();
  SharedMasterGain master = make_master_gain();
  SharedStreamHealth health = std::make_shared<StreamHealth>();
  std::unique_ptr<KeepAlive> keep_alive = std::make_unique<KeepAlive>();
  // Keeps this text if the thread ends without reporting; broken then tells that case from an
  // opening that failed with a reason.
  Result<OutputInfo> status = core::fail("no status");
  bool broken = false;

  Running(std::shared_ptr<OutputHost> h, std::optional<std::string> requested) : host(std::move(h)) {
    AudioThreadStatus promise;
    // The future has to be taken before the promise is moved into the job.
    auto future = promise.get_future();
    // The thread gets its own copies of the shared handles and no reference to this object,
    // because it is detached and may outlive it. The lambda is mutable so that it can move what it
    // holds on into audio_thread_main.
    auto job = [host = host, promise = std::move(promise), receiver = keep_alive->receiver(),
                requested = std::move(requested), players = players, master = master, health = health]() mutable {
      audio_thread_main(std::move(host), std::move(promise), std::move(receiver),
                        std::move(requested), std::move(players), std::move(master), std::move(health));
    };
    // Nothing joins this thread, so a test that depends on its end has to poll for the effect,
    // such as open_streams falling to zero.
    std::thread(std::move(job)).detach();
    try {
      // Blocks until the thread reports. If the promise is destroyed without a value, get throws a
      // future_error, which sets broken.
      status = future.get();
    } catch (const std::future_error&) {
      broken = true;
    }
  }
  ~Running() { keep_alive->close(); }

  // Inserts a player and prompts the stream, as a play does.
  void add_player(const std::string& id, float value, std::size_t frames) {
    {
      // The guard ends with this block, so the players are unlocked before the stream is prompted.
      auto guard = players->lock();
      Player p;
      // Two samples a frame, left and right interleaved, whatever the width of the device.
      p.samples = std::vector<float>(frames * 2, value);
      p.sample_rate = 48000;
      p.fully_loaded = true;
      (**guard)[id] = std::move(p);
    }
    // The pointer is null while no stream is set, and then there is nothing to prompt.
    if (OutputStream* stream = health->stream.load()) stream->prompt();
  }
};

// Matches the start of the message, because the rest differs with the cause of the error.
std::size_t stream_errors(const core::LogCapture& logs) {
  std::size_t n = 0;
  for (const auto& r : logs.records()) n += r.message.starts_with("audio output stream error: ");
  return n;
}

using test::eventually;

TEST(AudioThread, PlaysTheMixerThroughEverySupportedFormat) {
  struct Case {
    SampleFormat format;
    float tolerance;
  };
  // The tolerances follow the step of the format: 1/16000 is about two steps of 16-bit sound
  // (1/32768 each), and 1/60 about two steps of 8-bit sound (1/128 each). F32 must be exact, and
  // I32 needs room just for float rounding.
  const Case cases[] = {{SampleFormat::F32, 0.0f},
                        {SampleFormat::I16, 1.0f / 16000},
                        {SampleFormat::U16, 1.0f / 16000},
                        {SampleFormat::U8, 1.0f / 60},
                        {SampleFormat::I32, 1e-6f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sample_format_name(c.format)));
    auto host = std::make_shared<VirtualHost>();
    host->add_device(only("card", 2, c.format, 44100, 44100));
    host->set_default("card");
    Running thread(host, std::nullopt);
    ASSERT_TRUE(thread.status) << thread.status.error();
    EXPECT_EQ(thread.status->id, "virtual:card");
    EXPECT_EQ(thread.status->name, "Card card");
    EXPECT_EQ(thread.status->sample_rate, 44100u);
    EXPECT_EQ(thread.status->selection, DeviceSelection::DefaultRequested);

    // The player states 48000 and the card runs at 44100, yet 64 frames are expected to fill
    // exactly 64 frames: the samples are played one for one, without resampling at this stage.
    thread.add_player("cart", 0.5f, 64);
    EXPECT_EQ(host->render("card", 100), 1u);
    const auto played = host->captured("card");
    ASSERT_EQ(played.size(), 200u);
    // 100 stereo frames make 200 samples. The player's 64 frames fill the first 128, and the other
    // 72 must be silence.
    for (std::size_t i = 0; i < 128; ++i) EXPECT_NEAR(played[i], 0.5f, c.tolerance) << i;
    for (std::size_t i = 128; i < 200; ++i) EXPECT_NEAR(played[i], 0.0f, c.tolerance) << i;
    auto guard = thread.players->lock();
    // The player is fully loaded and ran out within this render, so it must be marked as finished.
    EXPECT_TRUE((**guard)["cart"].finished);
  }
}

TEST(AudioThread, WideDevicePlaysOutOfTheFirstTwoChannels) {
  auto host = std::make_shared<VirtualHost>();
  host->add_device(only("six", 6, SampleFormat::F32));
  Running thread(host, "virtual:six");
  ASSERT_TRUE(thread.status) << thread.status.error();
  EXPECT_EQ(thread.status->selection, DeviceSelection::ById);
  thread.add_player("cart", 0.25f, 10);
  host->render("six", 10);
  const auto played = host->captured("six");
  ASSERT_EQ(played.size(), 60u);
  for (std::size_t i = 0; i < played.size(); ++i) {
    // i % 6 is the channel within a frame: 0 and 1 carry the stereo pair, 2 to 5 stay silent. Ten
    // frames of six channels give the 60 samples.
    EXPECT_EQ(played[i], i % 6 < 2 ? 0.25f : 0.0f) << i;
  }
}

TEST(AudioThread, OpeningFailuresReportTheirText) {
  auto host = std::make_shared<VirtualHost>();
  {
    // The host has no device yet, so there is no default to open.
    Running thread(host, std::nullopt);
    ASSERT_FALSE(thread.status);
    EXPECT_EQ(thread.status.error(), "no default audio output device");
  }
  host->add_device(only("f64", 2, SampleFormat::F64));
  host->add_device(only("ok", 2, SampleFormat::F32));
  host->set_default("ok");
  {
    Running thread(host, "virtual:f64");
    ASSERT_FALSE(thread.status);
    EXPECT_EQ(thread.status.error(), "unsupported output sample format: F64");
    // The format is refused before the host is asked for a stream.
    EXPECT_EQ(host->streams_built("f64"), 0u);
  }
  host->fail_build("device busy");
  {
    Running thread(host, "virtual:ok");
    ASSERT_FALSE(thread.status);
    EXPECT_EQ(thread.status.error(), "build output stream: device busy");
  }
  // The build failure is lifted so that the next attempt gets as far as starting the stream.
  host->fail_build(std::nullopt);
  host->fail_start("exclusive mode");
  {
    Running thread(host, "virtual:ok");
    ASSERT_FALSE(thread.status);
    EXPECT_EQ(thread.status.error(), "start output stream: exclusive mode");
    // The stream was already built when its start failed, so it has to be released again. The
    // thread does this in its own time, hence the wait.
    EXPECT_TRUE(eventually([&] { return host->open_streams("ok") == 0; }, 2s));
  }
  host->fail_start(std::nullopt);
  host->throw_on_build(true);
  {
    // The exception leaves the promise without a value, and the constructor of Running sees that
    // as a future_error.
    Running thread(host, "virtual:ok");
    EXPECT_TRUE(thread.broken);  // ended without a message
  }
}

TEST(AudioThread, MissingDeviceFallsBackToTheDefault) {
  auto host = std::make_shared<VirtualHost>();
  host->add_device(only("ok", 2, SampleFormat::F32));
  host->set_default("ok");
  Running thread(host, "virtual:unplugged");
  ASSERT_TRUE(thread.status) << thread.status.error();
  // The selection tells a missing device from a default that was asked for, which would read
  // DefaultRequested.
  EXPECT_EQ(thread.status->selection, DeviceSelection::Fallback);
  EXPECT_EQ(thread.status->id, "virtual:ok");
}

TEST(AudioThread, ClosingTheKeepAliveReleasesTheStream) {
  // With the real-time clock the host renders by itself, so this test never calls render.
  auto host = std::make_shared<VirtualHost>(VirtualClock::RealTime, 240);
  host->add_device(only("ok", 2, SampleFormat::F32));
  Running thread(host, "virtual:ok");
  ASSERT_TRUE(thread.status) << thread.status.error();
  EXPECT_EQ(host->open_streams("ok"), 1u);
  EXPECT_TRUE(eventually([&] { return !host->captured("ok").empty(); }, 2s));  // renders silence

  const auto closed_at = std::chrono::steady_clock::now();
  // Running closes the keep-alive once more when it is destroyed, so a second close must do no
  // harm.
  thread.keep_alive->close();
  ASSERT_TRUE(eventually([&] { return host->open_streams("ok") == 0; }, 2s));
  // Released at once; the bound is loose for loaded machines.
  EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 1s);
}

TEST(AudioThread, StreamErrorsAreLoggedAndTheStreamStays) {
  core::LogCapture logs;
  auto host = std::make_shared<VirtualHost>();
  host->add_device(only("ok", 2, SampleFormat::F32));
  Running thread(host, "virtual:ok");
  ASSERT_TRUE(thread.status);
  host->inject_stream_error("ok", "underrun storm");
  EXPECT_TRUE(logs.contains(spdlog::level::err, "keltro_audio::engine",
                            "audio output stream error: underrun storm"));
  // An error from the stream is logged but does not close it.
  EXPECT_EQ(host->open_streams("ok"), 1u);
  // Removing the device raises an error of its own, logged once; after that, render finds no
  // stream to run.
  host->remove_device("ok");
  EXPECT_EQ(logs.count("audio output stream error: device removed"), 1u);
  EXPECT_EQ(host->render("ok", 10), 0u);
}

TEST(PulseAudioThread, PlaysOnTheSinkAndReportsItsLoss) {
  if (!test::pulse_server_configured()) {
    GTEST_SKIP() << "PULSE_SERVER is not set: start a private server with scripts/pulse-server";
  }
  test::TempDir dir;
  // The process id in the name keeps test runs on the same server apart.
  test::TemporarySink sink("keltro_thread_" + std::to_string(getpid()));
  ASSERT_TRUE(sink.loaded());
  // Started before the sound: a sink's monitor carries what is being played on the sink, so a late
  // recording would miss the beginning.
  test::MonitorRecording recording(sink.name(), dir / "monitor.raw");
  ASSERT_TRUE(recording.running());
  core::LogCapture logs;

  Running thread(std::make_shared<PulseHost>(), "pulse:" + sink.name());
  ASSERT_TRUE(thread.status) << thread.status.error();
  EXPECT_EQ(thread.status->selection, DeviceSelection::ById);
  EXPECT_EQ(thread.status->sample_rate, 48000u);
  EXPECT_EQ(thread.status->name, "Keltro Temporary");
  // Three seconds of sound, well above the 48000 samples near 0.5 that level_seen waits for.
  thread.add_player("cart", 0.5f, 48000 * 3);

  // The monitor delivers in bursts: wait for a good stretch of the level.
  auto level_seen = [&] {
    const auto samples = recording.samples();
    std::size_t near = 0;
    for (float v : samples) near += std::abs(v - 0.5f) < 0.001f;
    return near > 48000;
  };
  EXPECT_TRUE(eventually(level_seen, 10s));

  // Unloading the sink takes the device away from under the open stream, which must be reported as
  // a stream error.
  ASSERT_TRUE(sink.unload());
  EXPECT_TRUE(eventually([&] { return stream_errors(logs) > 0; }, 5s));
  // A deliberate wait for nothing more to happen: no second error.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(stream_errors(logs), 1u);
}

}  // namespace
}  // namespace keltro::audio
