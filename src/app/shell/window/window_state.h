#pragma once
// The main window's size, position, maximized and full-screen state, kept in
// ".window-state.json" in the user's configuration folder between runs.
// Visibility and decorations are written but never applied: the window always
// starts hidden and decorated.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/platform/result.h"

namespace keltro::shell {

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  // The position before the window was maximized or made full screen.
  int prev_x = 0;
  int prev_y = 0;
  bool maximized = false;
  bool visible = false;
  bool decorated = true;
  bool fullscreen = false;
};

// $XDG_CONFIG_HOME (when absolute) or ~/.config, then the identifier's folder,
// then ".window-state.json".
std::filesystem::path window_state_path(std::string_view identifier);

// The record of one window; no value when the file is missing, damaged or has
// no usable record for the label.
std::optional<WindowState> load_window_state(const std::filesystem::path& file,
                                             std::string_view label);

// Writes the record of one window, keeping the records of others.
core::Status save_window_state(const std::filesystem::path& file, std::string_view label,
                               const WindowState& state);

}  // namespace keltro::shell
