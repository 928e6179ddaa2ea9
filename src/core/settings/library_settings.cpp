/*
 * Converts the library section between its JSON form and LibrarySettings, leniently on the way in:
 * whatever does not read becomes settings without a folder. Loading and saving go through
 * library_section, which is given these same two conversions.
 */
#include "core/settings/library_settings.h"

namespace keltro::core {
namespace {

// A text or null taken as the folder; anything else does not read.
std::optional<LibrarySettings> settings_from_path_value(const nlohmann::json& value) {
  if (value.is_null()) return LibrarySettings{};
  if (!value.is_string()) return std::nullopt;
  LibrarySettings settings;
  const auto& text = value.get_ref<const std::string&>();
  // An empty text leaves import_path unset, so it is written back as null.
  if (!text.empty()) settings.import_path = text;
  return settings;
}

}  // namespace

nlohmann::json library_settings_to_value(const LibrarySettings& settings) {
  nlohmann::json value = nlohmann::json::object();
  value["importPath"] = settings.import_path ? nlohmann::json(*settings.import_path) : nlohmann::json(nullptr);
  return value;
}

LibrarySettings library_settings_from_value(const nlohmann::json& section) {
  std::optional<LibrarySettings> read;
  if (section.is_object()) {
    auto found = section.find("importPath");
    read = found == section.end() ? LibrarySettings{} : settings_from_path_value(*found);
  } else if (section.is_array() && section.size() <= 1) {
    // The array form holds the field by position: ["/music"] reads as that folder, [] as none, and
    // two elements do not read.
    read = section.empty() ? LibrarySettings{} : settings_from_path_value(section.front());
  }
  return read.value_or(LibrarySettings{});
}

LibrarySettings load_library_settings() { return library_section.load(); }

Status save_library_settings(const LibrarySettings& settings) { return library_section.save(settings); }

}  // namespace keltro::core
