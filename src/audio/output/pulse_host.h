#pragma once
// The PulseAudio output layer. Devices are the server's sinks: endpoint id
// the sink name ("pulse:<sink name>"), display name the sink description,
// the default from the server information. The server is never autospawned
// and every wait on it is bounded, so a missing or hung server gives an error
// text instead of a hang. Each stream has its own threaded main loop, whose
// thread is the stream's render thread; streams ask for a low latency and are
// never moved, so a sink that goes away reaches the error callback.

#include <chrono>
#include <memory>
#include <string>

#include "audio/output/output_host.h"

namespace keltro::audio {

struct PulseOptions {
  std::string client_name = "Keltro";
  // Longest wait for the server to accept a connection or to answer a query.
  std::chrono::milliseconds connect_timeout{5000};
  // Longest wait for a stream to become ready and start.
  std::chrono::milliseconds ready_timeout{5000};
  // Target latency of a stream.
  std::chrono::milliseconds latency{30};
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
  PulseOptions options_;
};

}  // namespace keltro::audio
