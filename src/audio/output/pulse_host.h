#pragma once
// The PulseAudio output layer. Devices are the server's sinks: endpoint id
// the sink name ("pulse:<sink name>"), display name the sink description,
// the default from the server information. The server is never autospawned
// and every wait on it is bounded, so a missing or hung server gives an error
// text instead of a hang. The host holds one connection (pulse_context.h) for
// every query and stream, made at first use and made again once the server
// has dropped it; its main loop's thread is the render thread of every
// stream. Streams ask for a low latency (longer when the loop thread was
// refused real-time scheduling) and are never moved, so a sink that goes
// away reaches the error callback. A stream with no cart loaded whose queue
// holds only silence rests (corked); a cart started on it is written from
// where the server reads next, after a little silence, and the stream
// starts again as a new one would. While it runs, a change (a cart started,
// a stop, a fade, a level move) has the audio the server has not played yet
// rendered again from a little ahead of the play position, the mix standing
// there as it stood when that frame was first rendered, and written over
// it. What
// really failed (server unreachable or refusing, no such sink) is logged
// under "keltro_audio::devices".

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "audio/output/output_host.h"

namespace keltro::audio {

class PulseContext;

struct PulseOptions {
  std::string client_name = "Keltro";
  // Longest wait for the server to accept a connection or to answer a query.
  std::chrono::milliseconds connect_timeout{5000};
  // Longest wait for a stream to become ready and start.
  std::chrono::milliseconds ready_timeout{5000};
  // Target latency of a stream while the loop thread runs real-time.
  std::chrono::milliseconds latency{30};
  // Target latency of a stream when real-time scheduling was refused: the
  // margin a normal-priority thread serving every stream needs. Starts,
  // stops, fades and level moves are no later for it: the audio queued but
  // not yet played is rendered again (OutputStream::prompt).
  std::chrono::milliseconds latency_without_realtime{60};
  // Ask for real-time scheduling for the loop thread. Only benchmarks turn
  // it off, to measure the normal-priority case where it would be granted.
  bool realtime = true;
};

class PulseHost final : public OutputHost {
 public:
  explicit PulseHost(PulseOptions options = {});

  std::string_view host_name() const override { return "pulse"; }
  std::shared_ptr<HostDevice> default_output_device() override;
  Result<std::vector<std::shared_ptr<HostDevice>>> output_devices() override;
  std::shared_ptr<HostDevice> device_by_id(std::string_view endpoint_id) override;
  Result<std::unique_ptr<OutputStream>> build_output_stream(const HostDevice& device,
                                                            const StreamConfig& config,
                                                            SampleFormat format, DataCallback data,
                                                            ErrorCallback error) override;

 private:
  // The shared connection, connected (again) when there is none that works.
  Result<std::shared_ptr<PulseContext>> context();

  PulseOptions options_;
  std::mutex mutex_;  // guards context_; held across a bounded connect
  std::shared_ptr<PulseContext> context_;
};

}  // namespace keltro::audio
