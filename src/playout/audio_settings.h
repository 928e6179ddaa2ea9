#pragma once
// The playout's two sections of settings.json: "audio" (each list's output
// device and stored volume, and the old board-wide device) and "autocue"
// (whether leading silence is skipped, and below which level).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"

namespace keltro::playout {

struct AudioSettings {
  // The board-wide device of older settings, kept until it is moved onto the
  // lists.
  std::optional<std::string> playout_device_id;
  // List id -> device id (or a device's display name, later replaced by its id).
  std::map<std::string, std::string> list_device_ids;
  // List id -> linear gain.
  std::map<std::string, float> list_volumes;

  bool operator==(const AudioSettings&) const = default;
};

struct AutocueSettings {
  bool enabled = false;
  float threshold_db = -60.0f;

  bool operator==(const AutocueSettings&) const = default;
};

// Section readers: a key of the wrong JSON type makes the whole section read
// as the defaults; unknown keys are ignored. "autocue" needs both of its keys.
AudioSettings audio_settings_from_json(const nlohmann::json& section);
AutocueSettings autocue_settings_from_json(const nlohmann::json& section);

// Section writers: "audio" always carries its three keys ("playoutDeviceId"
// null when there is none), "autocue" both of its keys.
nlohmann::json audio_settings_to_json(const AudioSettings& settings);
nlohmann::json autocue_settings_to_json(const AutocueSettings& settings);

// Reads the "audio" section of settings.json afresh; never fails. The
// playout reads it once and keeps it in memory (audio_settings_store.h),
// and every change of the section goes through that store.
AudioSettings load_audio_settings();
// Replaces the "audio" section whole, keeping every other key of the file.
// "settings.json is not an object" when the file holds other JSON.
core::Status save_audio_settings(const AudioSettings& settings);

// Reads the "autocue" section of settings.json afresh; never fails.
AutocueSettings load_autocue_settings();
// Replaces the "autocue" section whole, keeping every other key of the file.
core::Status save_autocue_settings(const AutocueSettings& settings);

// The list's stored device, "" (the system default) when it has none.
std::string device_for_list(const AudioSettings& settings, std::string_view list_id);

}  // namespace keltro::playout
