#pragma once
// A section of settings.json held as a record of its own. Each section names
// its key and its two conversions once; loading and saving are the same for
// every one of them:
// - load: the section read afresh (read_settings_section); the record's
//   defaults when the file or the key is missing, else whatever the section's
//   reader makes of the stored value. Never fails.
// - save: the record stored whole under its key through the settings file's
//   one writer (save_settings_section), every other section kept.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"
#include "core/settings/settings_file.h"

namespace keltro::core {

template <class Record>
struct TypedSection {
  std::string_view key;
  // The record a stored value reads as; `repeated_keys` tells whether an
  // object in the value repeated a key, which the value alone no longer shows.
  Record (*from_json)(const nlohmann::json& value, bool repeated_keys);
  nlohmann::json (*to_json)(const Record& record);

  Record load() const {
    auto section = read_settings_section(key);
    if (!section.value) return Record{};
    return from_json(*section.value, section.repeated_keys);
  }

  Status save(const Record& record) const {
    return save_settings_section(nlohmann::json{{std::string(key), to_json(record)}});
  }
};

}  // namespace keltro::core
