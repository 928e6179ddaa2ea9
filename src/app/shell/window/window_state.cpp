/*
 * Turns one window's geometry and flags into a JSON record and back. The file holds a single
 * object keyed by window label, so saving reads it whole, replaces one entry and writes everything
 * again. Loading insists on a positive width and height, and fills in other values that are absent
 * or malformed.
 */
#include "app/shell/window/window_state.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/settings/json_file.h"

namespace keltro::shell {

namespace {

using nlohmann::json;

// Accepts JSON integers only: 800 passes, while 800.0 or a quoted number gives no value. The range
// is checked on the long long, so 3000000000 is rejected before the cast to int could change it.
std::optional<int> read_int(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  auto value = it->get<long long>();
  if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
  return static_cast<int>(value);
}

bool read_bool(const json& record, const char* key, bool fallback) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

std::filesystem::path window_state_path(std::string_view identifier) {
  std::filesystem::path base;
  // A relative or empty value is passed over, since the path would then depend on the working
  // directory.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = "/tmp";
  }
  return base / std::string(identifier) / ".window-state.json";
}

std::optional<WindowState> load_window_state(const std::filesystem::path& file,
                                             std::string_view label) {
  auto loaded = core::read_json_file(file);
  if (!loaded || !*loaded || !(*loaded)->is_object()) return std::nullopt;
  auto it = (*loaded)->find(std::string(label));
  if (it == (*loaded)->end() || !it->is_object()) return std::nullopt;
  const json& record = *it;
  auto width = read_int(record, "width");
  auto height = read_int(record, "height");
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  WindowState state;
  state.width = *width;
  state.height = *height;
  state.x = read_int(record, "x").value_or(0);
  state.y = read_int(record, "y").value_or(0);
  // Falls back to the position just read, so x must be set first: x 40 without a prev_x gives
  // prev_x 40.
  state.prev_x = read_int(record, "prev_x").value_or(state.x);
  state.prev_y = read_int(record, "prev_y").value_or(state.y);
  state.maximized = read_bool(record, "maximized", false);
  state.visible = read_bool(record, "visible", false);
  state.decorated = read_bool(record, "decorated", true);
  state.fullscreen = read_bool(record, "fullscreen", false);
  return state;
}

core::Status save_window_state(const std::filesystem::path& file, std::string_view label,
                               const WindowState& state) {
  json all = json::object();
  if (auto loaded = core::read_json_file(file); loaded && *loaded && (*loaded)->is_object()) {
    all = std::move(**loaded);
  }
  // Replaces the label's whole record, so keys not listed here are dropped from it.
  all[std::string(label)] = json{
      {"width", state.width},         {"height", state.height},
      {"x", state.x},                 {"y", state.y},
      {"prev_x", state.prev_x},       {"prev_y", state.prev_y},
      {"maximized", state.maximized}, {"visible", state.visible},
      {"decorated", state.decorated}, {"fullscreen", state.fullscreen},
  };
  return core::write_json_atomic(file, all);
}

}  // namespace keltro::shell
