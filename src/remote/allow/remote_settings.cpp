/*
 * Converts the sender rules between their JSON section and RemoteSettings, with malformed input
 * read as no rules instead of an error; loading and saving go through remote_section, which holds
 * both converters.
 */
#include "remote/allow/remote_settings.h"

#include <optional>

namespace keltro::remote {
namespace {

std::optional<std::vector<std::string>> texts_of(const nlohmann::json& value) {
  if (value.is_null()) return std::vector<std::string>{};
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& entry : value) {
    if (!entry.is_string()) return std::nullopt;
    texts.push_back(entry.get<std::string>());
  }
  return texts;
}

}  // namespace

RemoteSettings remote_settings_from_json(const nlohmann::json& section, bool repeated_keys) {
  if (repeated_keys) return {};
  if (section.is_object()) {
    auto allow = section.find("allow");
    if (allow == section.end()) return {};
    if (auto texts = texts_of(*allow)) return RemoteSettings{std::move(*texts)};
    return {};
  }
  // The positional form holds the list as its one element, so [["::1"]] gives one rule and [null]
  // gives none.
  if (section.is_array() && section.size() == 1) {
    if (auto texts = texts_of(section[0])) return RemoteSettings{std::move(*texts)};
  }
  return {};
}

nlohmann::json remote_settings_to_json(const RemoteSettings& settings) {
  return nlohmann::json{{"allow", settings.allow}};
}

RemoteSettings load_remote_settings() { return remote_section.load(); }

core::Status save_remote_settings(const RemoteSettings& settings) { return remote_section.save(settings); }

}  // namespace keltro::remote
