#pragma once
// The audio output layer: what the engine needs of a sound system, and
// nothing more. Implementations: PulseHost (the PulseAudio server) and
// VirtualHost (scripted devices for tests). An engine is given its host; no
// host is reached through a global.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/output/sample_format.h"
#include "core/platform/result.h"

namespace keltro::audio {

using core::Result;
using core::Status;

// One supported output configuration range of a device.
struct SupportedConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  SampleFormat format = SampleFormat::F32;

  bool operator==(const SupportedConfigRange&) const = default;
};

// What a stream is built with; the buffer size is the layer's default.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;

  bool operator==(const StreamConfig&) const = default;
};

// The device buffer of one render call: `samples` interleaved samples in the
// stream's sample format (a whole number of frames).
using DataCallback = std::function<void(void* data, std::size_t samples)>;
// An error of a running stream (for example its device went away).
using ErrorCallback = std::function<void(const std::string& error)>;

// One output device as the layer gives it. Handles hold no open resources.
class HostDevice {
 public:
  virtual ~HostDevice() = default;
  // The endpoint's own id string (without the host prefix), when known.
  virtual std::optional<std::string> id() const = 0;
  // The display name, when known.
  virtual std::optional<std::string> name() const = 0;
  virtual Result<std::vector<SupportedConfigRange>> supported_output_configs() const = 0;
  // Whether the device is an output endpoint.
  virtual bool renders() const = 0;
};

// A built output stream. Dropping it releases it: its render thread stops
// and the device is closed; no callback runs after the destructor returns.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Starts rendering (the data callback is called from then on).
  virtual Status play() = 0;
  // What the data source renders has changed (a cart started, stopped or
  // faded, the level moved): where the layer can, it renders again what it
  // has queued but not played yet from a little ahead of the play position,
  // so that the change is heard soon and from its first frame instead of
  // behind the queue (set_rewind puts the source back where it stood).
  // Called from any thread but the render thread, never with a lock the
  // data callback takes; it does not wait for the server.
  virtual void prompt() {}
  // Lets the layer take back what the data source rendered last: `rewind`
  // (frames) sets the source back by up to that many frames and answers how
  // many it went back; the layer renders them again. Without it, queued
  // audio is never rendered again. Called before play(); `rewind` runs where
  // the data callback does.
  virtual void set_rewind(std::function<std::size_t(std::size_t frames)> rewind) { (void)rewind; }
  // Tells the layer when its data source has nothing to play (no cart
  // loaded): a layer may then rest until the next prompt. Called before
  // play(); `idle` runs on the render thread.
  virtual void set_idle_check(std::function<bool()> idle) { (void)idle; }
  // Underruns the sound system reported for this stream so far (it ran out
  // of audio to play); 0 where the layer cannot tell.
  virtual std::uint64_t underruns() const { return 0; }
  // Renders again (prompt) that reached the sound system after it had
  // played past their first frame, so that part of the change was not
  // heard (a loaded machine held a thread up); 0 where the layer cannot
  // tell.
  virtual std::uint64_t late_rewrites() const { return 0; }
};

class OutputHost {
 public:
  virtual ~OutputHost() = default;
  // The host part of device id texts ("pulse", "virtual").
  virtual std::string_view host_name() const = 0;
  // The system default output device; nullptr when there is none.
  virtual std::shared_ptr<HostDevice> default_output_device() = 0;
  // The active output devices in the layer's order.
  virtual Result<std::vector<std::shared_ptr<HostDevice>>> output_devices() = 0;
  // The active device with this endpoint id; nullptr when there is none.
  virtual std::shared_ptr<HostDevice> device_by_id(std::string_view endpoint_id) = 0;
  // Builds a stream on the device; the callbacks run on the stream's own
  // render thread.
  virtual Result<std::unique_ptr<OutputStream>> build_output_stream(const HostDevice& device,
                                                                    const StreamConfig& config,
                                                                    SampleFormat format,
                                                                    DataCallback data,
                                                                    ErrorCallback error) = 0;
};

}  // namespace keltro::audio
