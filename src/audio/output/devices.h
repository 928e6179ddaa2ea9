#pragma once
// Output devices: the list for the device pickers, and the opening of the
// device a list asks for, with the stream configuration to play it at and the
// fallback to the system default. Log target "keltro_audio::devices".
//
// Device id text: the host name, a colon, then the endpoint's own id
// ("pulse:alsa_output.usb-...", "virtual:card-a"). Read back by splitting at
// the first colon; the host part matches in any letter case.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/output/output_host.h"

namespace keltro::audio {

// One entry of the device list; sent to the front-end as {id, name, isDefault}.
struct OutputDevice {
  std::string id;
  std::string name;
  bool is_default = false;

  bool operator==(const OutputDevice&) const = default;
};

// How open_output arrived at its device.
enum class DeviceSelection { ById, ByName, DefaultRequested, Fallback };

struct OpenedOutput {
  std::shared_ptr<HostDevice> device;
  std::string id;    // device id text; empty when the layer cannot give one
  std::string name;  // display name; "?" when the layer cannot give one
  StreamConfig config;
  SampleFormat format = SampleFormat::F32;
  DeviceSelection selection = DeviceSelection::DefaultRequested;
};

// "{host}:{endpoint}".
std::string make_device_id_text(std::string_view host_name, std::string_view endpoint_id);
// The endpoint id when `text` is a device id text of this host.
std::optional<std::string> parse_device_id_text(std::string_view host_name, std::string_view text);

// Every device that can play a cart, in the layer's order, the devices
// probed at the same time on the blocking pool. Never fails: a device list
// that cannot be read gives none, a device that cannot be probed is left out.
Result<std::vector<OutputDevice>> list_output_devices(OutputHost& host);

// Opens the requested device (a device id text or a display name), or the
// system default when nothing usable was requested.
Result<OpenedOutput> open_output(OutputHost& host, const std::optional<std::string>& requested);

// The system default device, or "no default audio output device".
Result<std::shared_ptr<HostDevice>> default_output_device(OutputHost& host);

std::optional<std::string> device_id_string(const OutputHost& host, const HostDevice& device);
std::optional<std::string> device_name(const HostDevice& device);

// (id text, display name) when the device qualifies for the list.
std::optional<std::pair<std::string, std::string>> probe_output_device(
    const OutputHost& host, std::shared_ptr<HostDevice> device);

// The best range with 2 or more channels: fewest channels, then the rate
// closest to 48000 Hz, then the best-ranked format; the first of equals.
std::optional<SupportedConfigRange> choose_output_config(
    const std::vector<SupportedConfigRange>& ranges);

// 48000 Hz clamped into the range.
std::uint32_t preferred_rate(const SupportedConfigRange& range);

}  // namespace keltro::audio
