/*
 * Translates between API paths and JSON on one side and typed values on the other, keeping no
 * state of its own. Incoming paths become a UI switch or a fader number with a leaf, and values of
 * the wrong form become nullopt for the caller to refuse. For pushes, changes run from
 * ui_switch_entries through matching_entries and nest_paths to update_message. matching_entries
 * returns pointers into its input, so that vector must stay unchanged until the nesting is done.
 */
#include "remote/api/api_protocol.h"

#include <cmath>
#include <limits>

#include "core/platform/json_writer.h"
#include "core/settings/ui_state.h"

namespace keltro::remote {

nlohmann::json ApiError::to_value() const {
  nlohmann::json value = {{"code", code}, {"message", message}};
  if (details) value["details"] = *details;
  return value;
}

namespace api_errors {
ApiError invalid_path() { return {1203, "invalid path", std::nullopt}; }
ApiError authentication_required() { return {1280, "authentication required", std::nullopt}; }
ApiError authentication_failed() { return {1281, "authentication failed", std::nullopt}; }
ApiError invalid_params() { return {-32602, "invalid params", std::nullopt}; }
ApiError internal(std::string message) { return {-32603, std::move(message), std::nullopt}; }
}  // namespace api_errors

nlohmann::json build_reply(std::string_view method, const nlohmann::json& msg_id, std::string_view path,
                           const std::optional<nlohmann::json>& payload, const std::optional<ApiError>& error) {
  nlohmann::json reply = nlohmann::json::object();
  if (error) reply["error"] = error->to_value();
  reply["method"] = std::string(method);
  reply["msgID"] = msg_id;
  if (!path.empty()) reply["path"] = std::string(path);
  if (payload) reply["payload"] = *payload;
  // Follows from the error alone, so a reply with neither payload nor error still reports success.
  reply["success"] = !error.has_value();
  return reply;
}

std::string reply_text(std::string_view method, const nlohmann::json& msg_id, std::string_view path,
                       std::optional<std::string_view> payload_text, const std::optional<ApiError>& error) {
  // The payload's size plus 128 bytes for the other members.
  core::JsonWriter out(128 + (payload_text ? payload_text->size() : 0));
  // Members in byte order of their keys, as build_reply's object keeps them.
  out.begin_object();
  if (error) out.key("error").value(error->to_value());
  out.key("method").string(method).key("msgID").value(msg_id);
  if (!path.empty()) out.key("path").string(path);
  // Inserted without parsing or escaping, so the caller must pass one complete JSON value.
  if (payload_text) out.key("payload").raw(*payload_text);
  out.key("success").boolean(!error.has_value());
  out.end_object();
  return out.take();
}

std::string_view trim_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::optional<std::uint32_t> parse_fader_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value small enough that the next multiplication cannot
    // wrap 64 bits; 4294967295 passes and 4294967296 is refused.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> parse_fader_index(std::string_view path) {
  if (path.size() < kFaderPrefix.size() + 1 || !path.starts_with(kFaderPrefix)) return std::nullopt;
  auto rest = path.substr(kFaderPrefix.size());
  // Only one slash is dropped: "3/" gives 3, while "3//" keeps a slash and is refused below, as is
  // "3/on", which split_fader_path reads.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
  return parse_fader_number(rest);
}

std::optional<std::pair<std::uint32_t, std::string_view>> split_fader_path(std::string_view path) {
  if (!path.starts_with(kFaderPrefix)) return std::nullopt;
  auto rest = path.substr(kFaderPrefix.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto number = parse_fader_number(rest.substr(0, slash));
  // Everything behind the first slash belongs to the leaf, further slashes included: "3/a/b" gives
  // 3 and "a/b".
  auto leaf = rest.substr(slash + 1);
  if (!number || leaf.empty()) return std::nullopt;
  return std::pair{*number, leaf};
}

std::optional<FaderCommand> parse_fader_leaf(std::string_view leaf, const nlohmann::json& value) {
  if (leaf == "fader") {
    if (!value.is_number()) return std::nullopt;
    const double db = value.get<double>();
    // Turns decibels into a linear factor: 0 dB gives 1.0 and -20 dB gives 0.1. At -100 dB and
    // below the result is exactly 0, not a tiny remainder.
    return FaderLevel{db <= -100.0 ? 0.0 : std::pow(10.0, db / 20.0)};
  }
  if (leaf == "sel") {
    // The JSON library stores a parsed 3 as unsigned; -1 and 3.0 are stored as other kinds and
    // refused.
    if (!value.is_number_unsigned()) return std::nullopt;
    return FaderSelect{value.get<std::uint64_t>()};
  }
  if (leaf == "on") {
    if (!value.is_boolean()) return std::nullopt;
    return FaderOn{value.get<bool>()};
  }
  return std::nullopt;
}

UiPath parse_ui_path(std::string_view trimmed) {
  constexpr std::string_view kUi = "/keltro/ui";
  if (trimmed == kUi) return UiAllSwitches{};
  // The slash test keeps "/keltro/uix" out. Such paths give the empty alternative, which tells the
  // caller to try other kinds of path.
  if (!trimmed.starts_with(kUi) || trimmed.size() <= kUi.size() || trimmed[kUi.size()] != '/') return {};
  auto index = core::ui_switch_index(trimmed.substr(kUi.size() + 1));
  // Distinct from the empty alternative, so a caller can refuse an unknown switch at once.
  if (!index) return UiForeignSwitch{};
  return UiOneSwitch{*index};
}

std::optional<bool> ui_switch_value(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) {
    // Compared as a float so that 1 and 1.0 both count as true; 0.5 falls through and is refused.
    const double number = value.get<double>();
    if (number == 0.0) return false;
    if (number == 1.0) return true;
  }
  return std::nullopt;
}

std::optional<UiChanges> ui_switches_from_payload(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  UiChanges changes;
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    auto index = core::ui_switch_index(it.key());
    auto value = ui_switch_value(it.value());
    // The changes gathered so far are dropped, so a caller cannot apply half a payload.
    if (!index || !value) return std::nullopt;
    changes.emplace_back(*index, *value);
  }
  return changes;
}

std::vector<ChangedEntry> ui_switch_entries(const core::UiSettings& old_switches, const core::UiSettings& new_switches) {
  std::vector<ChangedEntry> entries;
  const auto& names = core::ui_switch_names();
  for (std::size_t index = 0; index < core::kUiSwitchCount; ++index) {
    const bool now = core::ui_switch(new_switches, index);
    if (core::ui_switch(old_switches, index) != now) {
      entries.emplace_back("/keltro/ui/" + std::string(names[index]), now);
    }
  }
  return entries;
}

bool subscription_matches(std::string_view subscription, std::string_view path) {
  if (subscription == path) return true;
  // The length test comes first because it makes the index valid. "/keltro/ui" matches
  // "/keltro/ui/a" but not "/keltro/uix"; an empty subscription matches any path that begins with
  // '/'.
  return subscription.size() < path.size() && path.starts_with(subscription) && path[subscription.size()] == '/';
}

std::vector<const ChangedEntry*> matching_entries(const std::vector<ChangedEntry>& entries,
                                                  const std::vector<std::string>& subscriptions) {
  std::vector<const ChangedEntry*> matched;
  for (const auto& entry : entries) {
    for (const auto& subscription : subscriptions) {
      if (subscription_matches(subscription, entry.first)) {
        matched.push_back(&entry);
        // One match is enough; going on would list an entry twice for a client subscribed to both
        // "/keltro" and "/keltro/ui".
        break;
      }
    }
  }
  return matched;
}

// Walks each path piece by piece from the root, creating objects on the way, so paths with a
// common start share their parents: "/a/b" = 1 and "/a/c" = 2 give {"a":{"b":1,"c":2}}.
nlohmann::json nest_paths(const std::vector<const ChangedEntry*>& entries) {
  nlohmann::json root = nlohmann::json::object();
  for (const auto* entry : entries) {
    std::string_view path = entry->first;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    nlohmann::json* node = &root;
    for (;;) {
      auto slash = path.find('/');
      std::string piece(path.substr(0, slash));
      if (slash == std::string_view::npos) {
        (*node)[piece] = entry->second;
        break;
      }
      auto& child = (*node)[piece];
      // A new member is null and must become an object before the descent. A plain value stored
      // earlier is replaced too: "/a" = 1 followed by "/a/b" = 2 leaves {"a":{"b":2}}.
      if (!child.is_object()) child = nlohmann::json::object();
      node = &child;
      path.remove_prefix(slash + 1);
    }
  }
  return root;
}

std::string update_message(const nlohmann::json& payload) {
  core::JsonWriter out;
  out.begin_object().key("method").string("update").key("payload").value(payload).end_object();
  return out.take();
}

}  // namespace keltro::remote
