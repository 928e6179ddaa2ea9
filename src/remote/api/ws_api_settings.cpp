/*
 * Converts the Control API settings to and from JSON and loads and stores them through the typed
 * section. Reading accepts an object or a positional array, and both forms pass through the same
 * field checks.
 */
#include "remote/api/ws_api_settings.h"

#include <optional>

namespace keltro::remote {
namespace {

std::optional<WsApiSettings> read_fields(const nlohmann::json& port, const nlohmann::json& enabled,
                                         const nlohmann::json* token) {
  // Checked at full width before the cast below, which would turn 65536 into 0. Negative numbers
  // and fractions such as 9252.0 are not unsigned integers and are refused too.
  if (!port.is_number_unsigned() || port.get<std::uint64_t>() > 65535) return std::nullopt;
  if (!enabled.is_boolean()) return std::nullopt;
  WsApiSettings settings;
  settings.port = static_cast<std::uint16_t>(port.get<std::uint64_t>());
  settings.enabled = enabled.get<bool>();
  if (token != nullptr) {
    // A missing token leaves the text empty, but one of another type, null included, rejects the
    // whole section.
    if (!token->is_string()) return std::nullopt;
    settings.token = token->get<std::string>();
  }
  return settings;
}

}  // namespace

nlohmann::json ws_api_settings_to_value(const WsApiSettings& settings) {
  return {{"port", settings.port}, {"enabled", settings.enabled}, {"token", settings.token}};
}

WsApiSettings ws_api_settings_from_value(const nlohmann::json& section) {
  std::optional<WsApiSettings> read;
  if (section.is_object()) {
    auto port = section.find("port");
    auto enabled = section.find("enabled");
    auto token = section.find("token");
    if (port != section.end() && enabled != section.end()) {
      read = read_fields(*port, *enabled, token == section.end() ? nullptr : &*token);
    }
  } else if (section.is_array() && (section.size() == 2 || section.size() == 3)) {
    read = read_fields(section[0], section[1], section.size() == 3 ? &section[2] : nullptr);
  }
  // One bad field discards the good ones: [9300, "yes"] gives the default port, not 9300.
  return read.value_or(WsApiSettings{});
}

WsApiSettings load_ws_api_settings() { return ws_api_section.load(); }

core::Status save_ws_api_settings(const WsApiSettings& settings) { return ws_api_section.save(settings); }

}  // namespace keltro::remote
