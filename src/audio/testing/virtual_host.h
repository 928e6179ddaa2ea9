#pragma once
// A scripted output layer for deterministic tests and benchmarks.
//
// Devices are described by the test and may change at any time (added,
// removed, renamed, made default). Faults can be injected: enumeration,
// configuration query, stream build and start failures, a slow open, a layer
// that aborts inside a build (it throws), stream errors. Time is either
// manual (the test calls render() for N frames, on its own thread) or real
// (each started stream has a render thread that calls back once per period).
// Everything a device played is captured, converted to float.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/output/output_host.h"

namespace keltro::audio {

struct VirtualDeviceSpec {
  std::string id;  // endpoint id, without the host prefix
  std::string name;
  std::vector<SupportedConfigRange> configs;
  bool renders = true;               // false: a capture endpoint (found by id, never listed)
  bool id_unreadable = false;        // the layer cannot give its id
  bool name_unreadable = false;      // the layer cannot give its name
  std::optional<std::string> configs_error;  // the configuration query fails with this text
};

// A plain stereo device: 2-channel F32, 44100..192000 Hz.
VirtualDeviceSpec stereo_device(std::string id, std::string name);

enum class VirtualClock { Manual, RealTime };

// What a stream on a device was built with.
// How much of each device's output the real-time clock keeps, seconds.
inline constexpr unsigned kRealTimeCaptureSeconds = 30;

// A queue like a sound server's: with `frames` set, each stream renders
// that many frames ahead of what its device plays (the manual clock plays
// from the front of the queue and fills it up again), and a prompt renders
// the queued frames again from `lead` frames ahead of the play position
// (OutputStream::prompt, set_rewind), in renders of the host's period.
struct VirtualQueue {
  std::size_t frames = 0;  // 0: no queue, every render is played at once
  std::size_t lead = 0;
};

struct VirtualStreamInfo {
  StreamConfig config;
  SampleFormat format = SampleFormat::F32;
};

class VirtualHost final : public OutputHost {
 public:
  // `period_frames`: frames per render call of the real-time clock.
  explicit VirtualHost(VirtualClock clock = VirtualClock::Manual, std::size_t period_frames = 480);
  ~VirtualHost() override;

  // --- scripting -----------------------------------------------------------
  // Appends a device to the enumeration order (an id given twice is
  // enumerated twice).
  void add_device(VirtualDeviceSpec spec);
  // Removes every device with this id; its running streams get the stream
  // error "device removed" and render nothing more. Answers how many went.
  std::size_t remove_device(std::string_view id);
  // Replaces the description of every device with this id.
  void update_device(std::string_view id, const VirtualDeviceSpec& spec);
  // The default device's id; none: no default device.
  void set_default(std::optional<std::string> id);

  // --- faults --------------------------------------------------------------
  void fail_enumeration(std::optional<std::string> error);
  void fail_build(std::optional<std::string> error);
  void fail_start(std::optional<std::string> error);
  void throw_on_build(bool enabled);
  // Every build waits this long before it answers (a slow device), or until
  // finish_opens() ends its wait.
  void set_open_delay(std::chrono::milliseconds delay);
  // Ends the open delay of every build waiting in it now.
  void finish_opens();
  // Stream builds begun (counted before the open delay).
  std::size_t opens_begun() const;
  // Stream builds waiting in their open delay now.
  std::size_t opening() const;
  // Calls the error callback of every running stream on the device.
  void inject_stream_error(std::string_view id, const std::string& error);
  // Every open stream on the device reports `count` more underruns.
  void add_underruns(std::string_view id, std::uint64_t count);

  // Streams built from now on queue audio this way (manual clock only).
  void set_queue(VirtualQueue queue);

  // --- clock and capture ---------------------------------------------------
  // Manual clock: renders `frames` frames on every started stream of the
  // device, on the caller's thread. Answers how many streams rendered.
  std::size_t render(std::string_view id, std::size_t frames);
  // Everything the device played (with the real-time clock: the last
  // kRealTimeCaptureSeconds at least), interleaved with the stream's channel
  // count, converted to float (I16 / 32768, U8 (x - 128) / 128, ...).
  std::vector<float> captured(std::string_view id) const;
  // The raw bytes the device played, in the stream's sample format.
  std::vector<unsigned char> captured_raw(std::string_view id) const;
  void clear_captured(std::string_view id);
  // When a render last played sound on the device (a sample not zero) and
  // when the first silent render after sound began, as each render ended,
  // and how many renders the device has had: with the real-time clock, the
  // moment a stop was heard, within one period.
  struct SoundMark {
    std::chrono::steady_clock::time_point last_sound{};
    std::chrono::steady_clock::time_point silence_began{};
    std::uint64_t renders = 0;
  };
  SoundMark sound_mark(std::string_view id) const;
  // Streams built on the device and not yet released.
  std::size_t open_streams(std::string_view id) const;
  // Streams ever built on the device.
  std::size_t streams_built(std::string_view id) const;
  // What the last stream built on the device used.
  std::optional<VirtualStreamInfo> last_stream(std::string_view id) const;

  // --- OutputHost ----------------------------------------------------------
  std::string_view host_name() const override { return "virtual"; }
  std::shared_ptr<HostDevice> default_output_device() override;
  Result<std::vector<std::shared_ptr<HostDevice>>> output_devices() override;
  std::shared_ptr<HostDevice> device_by_id(std::string_view endpoint_id) override;
  Result<std::unique_ptr<OutputStream>> build_output_stream(const HostDevice& device,
                                                            const StreamConfig& config,
                                                            SampleFormat format, DataCallback data,
                                                            ErrorCallback error) override;

  struct State;  // defined in the source file

 private:
  // Shared with every stream, so that a stream may outlive the host object.
  std::shared_ptr<State> state_;
};

}  // namespace keltro::audio
