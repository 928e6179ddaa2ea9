#pragma once
// The audio thread of an engine: opens the engine's device, builds and starts
// the output stream whose data callback is the mixer, reports once what it
// opened, then holds the stream until the engine lets go of its keep-alive.
// The stream is created, kept and released on this thread only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/output/devices.h"
#include "audio/output/output_host.h"
#include "audio/playback/mixer.h"
#include "audio/playback/player.h"

namespace keltro::audio {

// What the audio thread reports after a successful open.
struct OutputInfo {
  std::string id;    // device id text; empty when the layer cannot give one
  std::string name;  // display name; "?" when the layer cannot give one
  std::uint32_t sample_rate = 0;
  DeviceSelection selection = DeviceSelection::DefaultRequested;
};

inline constexpr std::chrono::seconds kUnderrunLogInterval{10};

// What an engine learns from its running stream, read without a lock: the
// callback's own measurements, and whether the stream failed (its device
// went away, the server dropped it). A failed stream never plays again.
struct StreamHealth {
  RenderStats render;
  std::atomic<bool> failed{false};
  // Underruns the sound system reported, as the audio thread last read them.
  std::atomic<std::uint64_t> underruns{0};
  // Where a rewind of the mix stops (mixer.h).
  RewindFloor rewind_floor;
  // The running stream, while the audio thread holds it: the engine
  // prompts it when what it plays changes.
  std::atomic<OutputStream*> stream{nullptr};
};
using SharedStreamHealth = std::shared_ptr<StreamHealth>;

// The one status message of an audio thread: its OutputInfo or an error text.
// A thread that ends without sending breaks the promise.
using AudioThreadStatus = std::promise<Result<OutputInfo>>;

// A channel on which nothing is ever sent: the engine holds the sender, the
// audio thread waits until it is closed.
class KeepAlive {
 public:
  class Receiver;

  KeepAlive();
  ~KeepAlive();  // closes the channel
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

  Receiver receiver() const;
  void close();

  struct Channel {
    std::mutex mutex;
    std::condition_variable closed_cv;
    bool closed = false;
  };

 private:
  std::shared_ptr<Channel> channel_;
};

class KeepAlive::Receiver {
 public:
  explicit Receiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  // Waits up to `slice`; true once the channel is closed.
  bool wait_closed(std::chrono::milliseconds slice) const;

 private:
  std::shared_ptr<Channel> channel_;
};

// The body of the audio thread. Never throws; sends at most one message.
// While the stream runs it logs the underruns the sound system reports, at
// most one line every kUnderrunLogInterval.
void audio_thread_main(std::shared_ptr<OutputHost> host, AudioThreadStatus status,
                       KeepAlive::Receiver keep_alive, std::optional<std::string> requested,
                       SharedPlayers players, SharedMasterGain master_gain,
                       SharedStreamHealth health = nullptr);

// The stream's error callback: logs "audio output stream error: {}" at level
// error, target keltro_audio::engine, and marks the stream failed.
void on_stream_error(const std::string& error, StreamHealth& health);

}  // namespace keltro::audio
