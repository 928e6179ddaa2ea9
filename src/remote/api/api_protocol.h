#pragma once
// The pieces of the Control API protocol that need no server: the reply
// object, the error object, the path parsers, the fader writes, the readers
// of UI-switch values, and the subscription matching and nesting of update
// pushes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/settings/ui_settings.h"

namespace keltro::remote {

struct ApiError {
  std::int64_t code = 0;
  std::string message;
  std::optional<std::vector<std::string>> details;

  nlohmann::json to_value() const;
};

namespace api_errors {
ApiError invalid_path();
ApiError authentication_required();
ApiError authentication_failed();
ApiError invalid_params();
ApiError internal(std::string message);  // -32603
}  // namespace api_errors

// The reply: {"error"?, "method", "msgID", "path"? (when not empty),
// "payload"?, "success"}.
nlohmann::json build_reply(std::string_view method, const nlohmann::json& msg_id, std::string_view path,
                           const std::optional<nlohmann::json>& payload, const std::optional<ApiError>& error);
// The same reply as compact text, with a payload already written as JSON
// text (the library's, written once for every reader).
std::string reply_text(std::string_view method, const nlohmann::json& msg_id, std::string_view path,
                       std::optional<std::string_view> payload_text, const std::optional<ApiError>& error);

// A fader write handed to the hub with its fader number.
struct FaderOn {
  bool on = false;
  bool operator==(const FaderOn&) const = default;
};
struct FaderSelect {
  std::uint64_t row = 0;
  bool operator==(const FaderSelect&) const = default;
};
struct FaderLevel {
  double gain = 0.0;  // linear
  bool operator==(const FaderLevel&) const = default;
};
using FaderCommand = std::variant<FaderOn, FaderSelect, FaderLevel>;

inline constexpr std::string_view kFadersPath = "/audio/mixers/0/faders";
inline constexpr std::string_view kFaderPrefix = "/audio/mixers/0/faders/";

// The path without its trailing '/' characters.
std::string_view trim_trailing_slashes(std::string_view path);

// An unsigned 32-bit decimal: an optional '+' and digits only.
std::optional<std::uint32_t> parse_fader_number(std::string_view text);

// "/audio/mixers/0/faders/{n}" with at most one trailing '/'.
std::optional<std::uint32_t> parse_fader_index(std::string_view path);

// "/audio/mixers/0/faders/{n}/{leaf}", the leaf non-empty and kept as it is.
std::optional<std::pair<std::uint32_t, std::string_view>> split_fader_path(std::string_view path);

// "fader": a number in dB; "sel": an unsigned integer; "on": a boolean.
std::optional<FaderCommand> parse_fader_leaf(std::string_view leaf, const nlohmann::json& value);

// What a trimmed path names among the UI switches.
struct UiAllSwitches {};
struct UiOneSwitch {
  std::size_t index = 0;
};
struct UiForeignSwitch {};
using UiPath = std::variant<std::monostate, UiAllSwitches, UiOneSwitch, UiForeignSwitch>;
UiPath parse_ui_path(std::string_view trimmed);

// true, false, or a number equal to 0 or 1.
std::optional<bool> ui_switch_value(const nlohmann::json& value);

using UiChanges = std::vector<std::pair<std::size_t, bool>>;

// An object of switch names to switch values, in ascending key order; one
// foreign name or bad value refuses the whole payload.
std::optional<UiChanges> ui_switches_from_payload(const nlohmann::json& payload);

// A changed path with its new value.
using ChangedEntry = std::pair<std::string, nlohmann::json>;

// "/keltro/ui/{name}" for every switch that differs, in switch order.
std::vector<ChangedEntry> ui_switch_entries(const core::UiSettings& old_switches, const core::UiSettings& new_switches);

// The subscription equals the path or is a '/'-prefix of it.
bool subscription_matches(std::string_view subscription, std::string_view path);

// The entries that at least one subscription matches, in entry order.
std::vector<const ChangedEntry*> matching_entries(const std::vector<ChangedEntry>& entries,
                                                  const std::vector<std::string>& subscriptions);

// The nested payload of an update push.
nlohmann::json nest_paths(const std::vector<const ChangedEntry*>& entries);

// {"method": "update", "payload": ...} as compact text.
std::string update_message(const nlohmann::json& payload);

}  // namespace keltro::remote
