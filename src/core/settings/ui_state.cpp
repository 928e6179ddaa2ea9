/*
 * Converts the UI switches between their record, their JSON section and their log text, and
 * carries out changes to the shared state. Two parallel tables, one of member pointers and one of
 * names, drive every conversion by switch index. A change passes through validation, a private
 * copy, the store, memory, the log and finally the event sink, and a failure on the way ends it
 * there. changes_ is always taken before switches_, and switches_ is never held while storing or
 * sending.
 */
#include "core/settings/ui_state.h"

#include <array>
#include <exception>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/platform/json_writer.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/settings/settings_file.h"

namespace keltro::core {
namespace {

constexpr std::string_view kSection = "ui";

// Entry i must be the field that kNames[i] names: parsing, storing and describing pair the two
// tables by index alone, so a swap in one of them would store a switch under another's name.
constexpr std::array<bool UiSettings::*, kUiSwitchCount> kMembers = {
    &UiSettings::show_configuration, &UiSettings::allow_add_track,     &UiSettings::allow_dragndrop,
    &UiSettings::allow_drop,         &UiSettings::allow_modifying_lists, &UiSettings::board_always_locked,
    &UiSettings::allow_import,       &UiSettings::show_mixer,          &UiSettings::allow_auto_next};

constexpr std::array<std::string_view, kUiSwitchCount> kNames = {
    "show_configuration",    "allow_add_track",     "allow_dragndrop", "allow_drop",     "allow_modifying_lists",
    "board_always_locked",   "allow_import",        "show_mixer",      "allow_auto_next"};

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

const std::array<std::string_view, kUiSwitchCount>& ui_switch_names() { return kNames; }

std::optional<std::size_t> ui_switch_index(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return i;
  }
  return std::nullopt;
}

// at() throws std::out_of_range for an index of 9 or more instead of reading past the table.
bool ui_switch(const UiSettings& settings, std::size_t index) { return settings.*kMembers.at(index); }

// Starts from the defaults and overrides them switch by switch, so one bad value costs only its
// own switch. Keys that are not switch names are ignored without a warning.
UiSettings parse_ui_settings(const std::optional<nlohmann::json>& section) {
  UiSettings settings;
  if (!section) return settings;
  if (!section->is_object()) {
    logger(log_target::ui).warn("settings.json: \"{}\" is not an object — every UI switch keeps its default", kSection);
    return settings;
  }
  for (std::size_t i = 0; i < kUiSwitchCount; ++i) {
    auto found = section->find(kNames[i]);
    if (found == section->end()) continue;
    const auto& value = *found;
    bool& target = settings.*kMembers[i];
    if (value.is_boolean()) {
      target = value.get<bool>();
      continue;
    }
    if (value.is_number()) {
      // Integers and fractions are both compared as double: 1 and 1.0 switch on, while 2 or 0.5
      // falls through to the warning.
      double number = value.get<double>();
      if (number == 0.0) {
        target = false;
        continue;
      }
      if (number == 1.0) {
        target = true;
        continue;
      }
    }
    logger(log_target::ui).warn("settings.json: {}.{} is {}, not true/false or 1/0 — it keeps {}", kSection, kNames[i],
                           json_text(value),
                           bool_text(target));
  }
  return settings;
}

nlohmann::json ui_settings_to_value(const UiSettings& settings) {
  nlohmann::json value = nlohmann::json::object();
  // Switches at their default are written too, because saving replaces the whole section.
  for (std::size_t i = 0; i < kUiSwitchCount; ++i) value[std::string(kNames[i])] = settings.*kMembers[i];
  return value;
}

Status save_ui_settings(const UiSettings& settings) {
  return save_settings_section({{std::string(kSection), ui_settings_to_value(settings)}});
}

std::vector<std::string> describe_ui_switches(const UiSettings& settings) {
  static const UiSettings defaults{};
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kUiSwitchCount; ++i) {
    bool value = settings.*kMembers[i];
    if (value != defaults.*kMembers[i]) texts.push_back(fmt::format("{}={}", kNames[i], value ? 1 : 0));
  }
  return texts;
}

std::shared_ptr<UiState> load_ui_state() {
  nlohmann::json settings = read_settings();
  std::optional<nlohmann::json> section;
  // A top level that is not an object leaves the section empty, which parses to the defaults just
  // as a missing key does.
  if (settings.is_object()) {
    if (auto found = settings.find(kSection); found != settings.end()) section = *found;
  }
  return std::make_shared<UiState>(parse_ui_settings(section), save_ui_settings);
}

UiSettings current_ui_settings(UiState& state) {
  auto guard = state.switches_.lock();
  if (!guard) return UiSettings{};
  return **guard;
}

Result<UiSettings> set_ui_switches(UiState& state, const std::vector<std::pair<std::size_t, bool>>& changes,
                                   const BoardEventSink& sink) {
  // Every index is checked before any lock is taken or value applied, so one bad index refuses the
  // whole list.
  for (const auto& [index, value] : changes) {
    if (index >= kUiSwitchCount) return fail("no UI switch has the index {}", index);
  }
  // Held until the function returns, so nobody else can replace the switches between the copy
  // taken below and the write back.
  auto changing = state.changes_.lock();
  if (!changing) return fail(std::move(changing.error()));
  UiSettings current;
  {
    auto guard = state.switches_.lock();
    if (!guard) return fail(std::move(guard.error()));
    current = **guard;
  }

  UiSettings next = current;
  // A later entry for the same switch wins: {3, false} followed by {3, true} leaves switch 3 on,
  // and if it was on before, the comparison below finds no change.
  for (const auto& [index, value] : changes) next.*kMembers[index] = value;
  if (next == current) return next;

  // This failure stands when the state was built with an empty callback, which must not be called.
  Status stored = fail("the UI switches have no store");
  if (state.store_) {
    try {
      stored = state.store_(next);
    } catch (const std::exception& error) {
      // An exception from the store becomes an ordinary failure and takes the same path as a
      // returned one.
      stored = fail(error.what());
    } catch (...) {
      stored = fail("storing the UI switches failed");
    }
  }
  if (!stored) {
    logger(log_target::ui).warn("ui switches: not changed — they could not be stored: {}", stored.error());
    return fail(std::move(stored.error()));
  }

  {
    auto guard = state.switches_.lock();
    if (!guard) return fail(std::move(guard.error()));
    **guard = next;
  }
  auto described = describe_ui_switches(next);
  if (described.empty()) {
    logger(log_target::ui).info("ui switches: all at their defaults");
  } else {
    logger(log_target::ui).info("ui switches: {}", fmt::join(described, ", "));
  }
  // switches_ is released by now, so a sink may call current_ui_settings; changes_ is still held,
  // so events leave in the order of the changes.
  send_board_event(sink, board_event::Ui{next});
  return next;
}

}  // namespace keltro::core
