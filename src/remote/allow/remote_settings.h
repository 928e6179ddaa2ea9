#pragma once
// The settings section "remote": the sender rules as the user typed them
// (trimmed, blank entries removed, case kept).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"
#include "core/settings/typed_section.h"

namespace keltro::remote {

struct RemoteSettings {
  std::vector<std::string> allow;

  bool operator==(const RemoteSettings&) const = default;
};

// {"allow": [...]} or the positional form [[...]]; a missing "allow", null,
// or an empty array give the empty list. Anything else that is not of this
// form, or a section with a repeated key, reads as the empty list.
RemoteSettings remote_settings_from_json(const nlohmann::json& section, bool repeated_keys = false);
nlohmann::json remote_settings_to_json(const RemoteSettings& settings);

inline constexpr core::TypedSection<RemoteSettings> remote_section{"remote", remote_settings_from_json,
                                                                   remote_settings_to_json};

// The section of settings.json, read afresh; never fails.
RemoteSettings load_remote_settings();
// Stores the section through the settings file's one writer.
core::Status save_remote_settings(const RemoteSettings& settings);

}  // namespace keltro::remote
