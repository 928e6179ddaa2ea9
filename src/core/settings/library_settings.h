#pragma once
// The settings section "library": the import folder from which library files
// are imported by name.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"
#include "core/settings/typed_section.h"

namespace keltro::core {

struct LibrarySettings {
  // The import folder; none when no folder is set. Stored trimmed.
  std::optional<std::string> import_path;

  bool operator==(const LibrarySettings&) const = default;
};

// The section as stored and sent to the front-end: {"importPath": text or null}.
nlohmann::json library_settings_to_value(const LibrarySettings& settings);

// Reads the section as settings.json holds it: an object whose "importPath"
// is a text or null (other keys ignored), or an array of at most one element
// that is a text or null. Anything else, and an empty text, means no folder.
LibrarySettings library_settings_from_value(const nlohmann::json& section);

// A repeated key does not change how the section reads.
inline constexpr TypedSection<LibrarySettings> library_section{
    "library", [](const nlohmann::json& section, bool) { return library_settings_from_value(section); },
    library_settings_to_value};

// The section "library" of settings.json, read afresh; no folder when the
// file or the section is missing or does not read. Never fails.
LibrarySettings load_library_settings();

// Stores the section "library" through the settings file's one writer lock.
Status save_library_settings(const LibrarySettings& settings);

}  // namespace keltro::core
