#pragma once
// settings.json: one JSON object whose top-level keys are sections, each owned
// by one component that reads it with its own defaults and writes it whole.
//
// Every writer of settings.json goes through this file's functions: they hold
// one process-wide lock ("settings file") across the read, the change and the
// write, so that concurrent saves of different sections never lose one. Never
// call them from inside an update_settings change (that is refused).
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"

namespace keltro::core {

// The content of settings.json, of whatever JSON type; an empty object when
// the file is missing, or when it cannot be read or parsed (then with the warn
// line "{error} — continuing with defaults"). Takes no lock.
nlohmann::json read_settings();

// One section of settings.json as read_settings sees it, and whether an object
// in it repeated a key (or the section's own key is repeated), which the JSON
// value alone no longer shows.
struct SettingsSection {
  std::optional<nlohmann::json> value;  // none when the file or the key is absent
  bool repeated_keys = false;
};
SettingsSection read_settings_section(std::string_view key);

// Stores each top-level key of the patch (an object) as a whole section,
// keeping the sections the patch does not name.
Status save_settings_section(const nlohmann::json& patch);

// Makes the value the whole content of settings.json (an unreadable or
// damaged file is treated as by update_settings first).
Status write_settings(const nlohmann::json& value);

// Read-change-write under the lock: `change` receives the stored object (an
// empty object when the file is missing or its top level is not an object)
// and edits it in place; its failure (or exception) cancels the write.
//
// When settings.json exists but cannot be read, nothing is written and the
// read error is answered. When it is not JSON, it is first kept as
// "settings.json.damaged-{UTC stamp}" (warn line) and the change starts from an
// empty object.
Status update_settings(const std::function<Status(nlohmann::json& settings)>& change);

// The same, for a change that may decide to leave the file as it is: `change`
// receives the stored value as it is (an empty object when the file is
// missing or damaged, any other JSON type unchanged) and answers whether the
// file is to be written.
Status change_settings(const std::function<Result<bool>(nlohmann::json& stored)>& change);

}  // namespace keltro::core
