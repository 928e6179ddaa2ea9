#pragma once
// The nine UI switches (settings section "ui"), in switch-index order 0 to 8.

namespace keltro::core {

struct UiSettings {
  bool show_configuration = true;
  bool allow_add_track = true;
  bool allow_dragndrop = true;
  bool allow_drop = true;
  bool allow_modifying_lists = true;
  bool board_always_locked = false;
  bool allow_import = true;
  bool show_mixer = true;
  bool allow_auto_next = true;

  bool operator==(const UiSettings&) const = default;
};

}  // namespace keltro::core
