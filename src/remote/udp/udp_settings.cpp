/*
 * Converts the settings section between JSON and UdpSettings. Both accepted shapes go through the
 * same decode, and input that fails it becomes the defaults instead of an error.
 */
#include "remote/udp/udp_settings.h"

#include <optional>


namespace keltro::remote {
namespace {

std::optional<std::uint16_t> port_of(const nlohmann::json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 65535) return value.get<std::uint16_t>();
  // Catches non-negative numbers stored as signed, as when the JSON is built from an int in code.
  // An unsigned 70000 also gets here and fails the upper bound; 9251.0 is a float and matches
  // neither test.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 65535) {
    return static_cast<std::uint16_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<UdpSettings> decode(const nlohmann::json& port, const nlohmann::json& enabled) {
  auto number = port_of(port);
  // One bad value discards both: port 70000 with enabled false loads as port 9251 with enabled
  // true.
  if (!number || !enabled.is_boolean()) return std::nullopt;
  return UdpSettings{*number, enabled.get<bool>()};
}

}  // namespace

UdpSettings udp_settings_from_json(const nlohmann::json& section, bool repeated_keys) {
  if (repeated_keys) return {};
  std::optional<UdpSettings> settings;
  if (section.is_object() && section.contains("port") && section.contains("enabled")) {
    settings = decode(section["port"], section["enabled"]);
  } else if (section.is_array() && section.size() == 2) {
    settings = decode(section[0], section[1]);
  }
  return settings.value_or(UdpSettings{});
}

nlohmann::json udp_settings_to_json(const UdpSettings& settings) {
  return nlohmann::json{{"enabled", settings.enabled}, {"port", settings.port}};
}

UdpSettings load_udp_settings() { return udp_section.load(); }

core::Status save_udp_settings(const UdpSettings& settings) { return udp_section.save(settings); }

}  // namespace keltro::remote
