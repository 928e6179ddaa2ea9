#pragma once
// The nine UI switches kept in the settings section "ui": read leniently once
// at start into the shared UiState, changed only through set_ui_switches, which
// stores them first and takes them into memory only when storing succeeded.
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/board/board_event.h"
#include "core/platform/poisonable_mutex.h"
#include "core/platform/result.h"
#include "core/settings/ui_settings.h"

namespace keltro::core {

inline constexpr std::size_t kUiSwitchCount = 9;

// The switch names in index order ("show_configuration" ... "allow_auto_next").
const std::array<std::string_view, kUiSwitchCount>& ui_switch_names();

// The index 0 to 8 of a switch by its exact name.
std::optional<std::size_t> ui_switch_index(std::string_view name);

// The value of a switch by index (index < kUiSwitchCount).
bool ui_switch(const UiSettings& settings, std::size_t index);

// Reads the section (no value when absent): booleans, and the numbers 0 and 1;
// anything else keeps the default with a warn line. Never fails.
UiSettings parse_ui_settings(const std::optional<nlohmann::json>& section);

// The nine switches as a JSON object of booleans.
nlohmann::json ui_settings_to_value(const UiSettings& settings);

// Stores the switches as the section "ui" of settings.json.
Status save_ui_settings(const UiSettings& settings);

// One "{name}={0|1}" per switch that differs from its default, in index order.
std::vector<std::string> describe_ui_switches(const UiSettings& settings);

using UiStoreCallback = std::function<Status(const UiSettings&)>;

// The shared state "ui".
class UiState {
 public:
  UiState(UiSettings settings, UiStoreCallback store)
      : changes_("UI switch changes"), switches_("UI switches", settings), store_(std::move(store)) {}

 private:
  friend UiSettings current_ui_settings(UiState& state);
  friend Result<UiSettings> set_ui_switches(UiState& state, const std::vector<std::pair<std::size_t, bool>>& changes,
                                            const BoardEventSink& sink);
  // One change at a time, across its store and its event; a reader never
  // takes it, so no read waits for the disk.
  PoisonableMutex<> changes_;
  // The switches in memory, held only to copy or replace them.
  PoisonableMutex<UiSettings> switches_;
  UiStoreCallback store_;
};

// Reads settings.json once and builds the state whose changes are stored with
// save_ui_settings.
std::shared_ptr<UiState> load_ui_state();

// A copy of the current switches (the defaults when the lock is poisoned).
UiSettings current_ui_settings(UiState& state);

// Applies the changes (switch index, value) in order, one change of the
// state at a time. No change: answers the switches, nothing stored, logged or
// sent. Otherwise stores them, takes them into memory, logs them and sends
// the ui event to the sink, all before the next change starts (so the sink
// must not change the switches through this state; it may read them). A
// storing failure is answered with its text and leaves memory unchanged.
// Readers go on meanwhile and see the switches as they were until the store
// is done.
Result<UiSettings> set_ui_switches(UiState& state, const std::vector<std::pair<std::size_t, bool>>& changes,
                                   const BoardEventSink& sink);

}  // namespace keltro::core
