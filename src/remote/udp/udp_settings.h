#pragma once
// The settings section "udp": the port of the UDP command listener and
// whether it runs.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"
#include "core/settings/typed_section.h"

namespace keltro::remote {

struct UdpSettings {
  std::uint16_t port = 9251;
  bool enabled = true;

  bool operator==(const UdpSettings&) const = default;
};

// {"port": 0..65535, "enabled": bool} (both required, other keys ignored) or
// [port, enabled]; anything else, or a repeated key, gives the defaults.
UdpSettings udp_settings_from_json(const nlohmann::json& section, bool repeated_keys = false);
nlohmann::json udp_settings_to_json(const UdpSettings& settings);

inline constexpr core::TypedSection<UdpSettings> udp_section{"udp", udp_settings_from_json, udp_settings_to_json};

UdpSettings load_udp_settings();
core::Status save_udp_settings(const UdpSettings& settings);

}  // namespace keltro::remote
