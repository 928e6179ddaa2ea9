#pragma once
// A UI sink standing in for the hub's: applies switch changes to switches of
// its own and publishes the result into the Control API, as the ui event
// does in the program.

#include <mutex>

#include "core/settings/ui_settings.h"
#include "remote/api/control_api.h"

namespace keltro::test {

class UiStub {
 public:
  void install(remote::ControlApi& api) {
    api.set_ui_sink([this, &api](const remote::UiChanges& changes) -> core::Result<core::UiSettings> {
      core::UiSettings result;
      {
        std::lock_guard lock(mutex_);
        for (auto [index, value] : changes) *field(switches_, index) = value;
        result = switches_;
      }
      api.publish(result);
      return result;
    });
  }

  core::UiSettings switches() {
    std::lock_guard lock(mutex_);
    return switches_;
  }

  static bool* field(core::UiSettings& ui, std::size_t index) {
    bool* fields[] = {&ui.show_configuration, &ui.allow_add_track,       &ui.allow_dragndrop,
                      &ui.allow_drop,         &ui.allow_modifying_lists, &ui.board_always_locked,
                      &ui.allow_import,       &ui.show_mixer,            &ui.allow_auto_next};
    return fields[index];
  }

 private:
  std::mutex mutex_;
  core::UiSettings switches_;
};

}  // namespace keltro::test
