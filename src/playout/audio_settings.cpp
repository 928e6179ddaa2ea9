#include "playout/audio_settings.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "audio/playback/player.h"
#include "core/settings/settings_file.h"

namespace keltro::playout {

using nlohmann::json;

namespace {

// A JSON number as a 32-bit float; beyond the float range it becomes an
// infinity instead of an undefined conversion.
float narrow(const json& number) {
  const double value = number.get<double>();
  if (std::fabs(value) > std::numeric_limits<float>::max()) {
    return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// A finite float written as the shortest decimal that reads back as the same
// float (0.1f is stored as 0.1, not 0.10000000149011612).
json widen(float value) { return std::strtod(fmt::format("{}", value).c_str(), nullptr); }

// JSON has no infinities: a stored volume beyond the float range (a hand
// edit) was played at the clamped gain, and that gain is what is stored
// again, never null, which would spoil the whole section on the next read.
json widen_volume(float volume) { return widen(std::isfinite(volume) ? volume : audio::clamp_master_gain(volume)); }

json widen_threshold(float threshold_db) { return widen(std::isfinite(threshold_db) ? threshold_db : AutocueSettings{}.threshold_db); }

}  // namespace

AudioSettings audio_settings_from_json(const json& section) {
  AudioSettings settings;
  if (!section.is_object()) return {};
  if (auto it = section.find("playoutDeviceId"); it != section.end()) {
    if (it->is_string()) {
      settings.playout_device_id = it->get<std::string>();
    } else if (!it->is_null()) {
      return {};
    }
  }
  if (auto it = section.find("listDeviceIds"); it != section.end()) {
    if (!it->is_object()) return {};
    for (const auto& [list, device] : it->items()) {
      if (device.is_null()) continue;  // the entry's default: no device of its own
      if (!device.is_string()) return {};
      settings.list_device_ids[list] = device.get<std::string>();
    }
  }
  if (auto it = section.find("listVolumes"); it != section.end()) {
    if (!it->is_object()) return {};
    // A null or non-finite volume is that list's default (no stored gain)
    // and costs no other entry.
    for (const auto& [list, volume] : it->items()) {
      if (volume.is_null()) continue;
      if (!volume.is_number()) return {};
      if (const float gain = narrow(volume); std::isfinite(gain)) settings.list_volumes[list] = gain;
    }
  }
  return settings;
}

AutocueSettings autocue_settings_from_json(const json& section) {
  if (!section.is_object()) return {};
  auto enabled = section.find("enabled");
  auto threshold = section.find("thresholdDb");
  if (enabled == section.end() || threshold == section.end()) return {};
  if (!enabled->is_boolean() || !threshold->is_number()) return {};
  const float threshold_db = narrow(*threshold);
  return AutocueSettings{enabled->get<bool>(), std::isfinite(threshold_db) ? threshold_db : AutocueSettings{}.threshold_db};
}

json audio_settings_to_json(const AudioSettings& settings) {
  json devices = json::object();
  for (const auto& [list, device] : settings.list_device_ids) devices[list] = device;
  json volumes = json::object();
  for (const auto& [list, volume] : settings.list_volumes) volumes[list] = widen_volume(volume);
  json device = nullptr;
  if (settings.playout_device_id) device = *settings.playout_device_id;
  return {{"playoutDeviceId", std::move(device)},
          {"listDeviceIds", std::move(devices)},
          {"listVolumes", std::move(volumes)}};
}

json autocue_settings_to_json(const AutocueSettings& settings) {
  return {{"enabled", settings.enabled}, {"thresholdDb", widen_threshold(settings.threshold_db)}};
}

namespace {

json section_of(const json& settings, const char* key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  return it == settings.end() ? json(nullptr) : *it;
}

// Runs a change of one section under the settings file's lock; the change
// answers whether the file is to be written.
core::Status change_section(const char* key, const std::function<core::Result<bool>(json&)>& change) {
  return core::change_settings([&](json& settings) -> core::Result<bool> {
    // A file whose top level is other JSON is refused, not replaced.
    if (!settings.is_object()) return core::fail("settings.json is not an object");
    json section = section_of(settings, key);
    auto changed = change(section);
    if (!changed || !*changed) return changed;
    settings[key] = std::move(section);
    return true;
  });
}

core::Status save_section(const char* key, json section) {
  return change_section(key, [&](json& stored) -> core::Result<bool> {
    stored = std::move(section);
    return true;
  });
}

}  // namespace

AudioSettings load_audio_settings() {
  return audio_settings_from_json(section_of(core::read_settings(), "audio"));
}

core::Status save_audio_settings(const AudioSettings& settings) {
  return save_section("audio", audio_settings_to_json(settings));
}

AutocueSettings load_autocue_settings() {
  return autocue_settings_from_json(section_of(core::read_settings(), "autocue"));
}

core::Status save_autocue_settings(const AutocueSettings& settings) {
  return save_section("autocue", autocue_settings_to_json(settings));
}

std::string device_for_list(const AudioSettings& settings, std::string_view list_id) {
  auto it = settings.list_device_ids.find(std::string(list_id));
  return it == settings.list_device_ids.end() ? std::string() : it->second;
}

}  // namespace keltro::playout
