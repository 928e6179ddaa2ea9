#pragma once
// The settings section "wsApi": the Control API's port, whether it runs, and
// the write token clients present (empty: the server runs read-only).

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"
#include "core/settings/typed_section.h"

namespace keltro::remote {

struct WsApiSettings {
  std::uint16_t port = 9252;
  bool enabled = false;
  std::string token;

  bool operator==(const WsApiSettings&) const = default;
};

// {"enabled", "port", "token"}.
nlohmann::json ws_api_settings_to_value(const WsApiSettings& settings);

// An object with an integer "port" (0..65535) and a boolean "enabled", both
// required, and an optional text "token"; or the array [port, enabled] or
// [port, enabled, token]. Anything else gives the defaults as a whole.
WsApiSettings ws_api_settings_from_value(const nlohmann::json& section);

// A repeated key does not change how the section reads.
inline constexpr core::TypedSection<WsApiSettings> ws_api_section{
    "wsApi", [](const nlohmann::json& section, bool) { return ws_api_settings_from_value(section); },
    ws_api_settings_to_value};

// The section as stored, read afresh; the defaults when the file or the
// section is missing or does not read. Never fails.
WsApiSettings load_ws_api_settings();

// Stores the section through the settings file's one writer lock.
core::Status save_ws_api_settings(const WsApiSettings& settings);

}  // namespace keltro::remote
