/*
 * Checks how the audio and autocue sections are read from JSON and written back to settings.json.
 * The first two tests feed parsed sections straight to the readers; the fixture tests go through a
 * real file in a temporary folder. Reading never fails but falls back to defaults, whereas saving
 * replaces its own section, keeps the others and refuses a file whose top level is not an object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/settings/data_dir.h"
#include "core/settings/settings_file.h"
#include "playout/audio_settings.h"
#include "support/result_text.h"
#include "support/temp_dir.h"

namespace keltro::playout {
namespace {

using nlohmann::json;

// ProgramData points into the temporary folder for the length of each test, so the settings path
// resolves there. dir must be declared before data, which takes its path.
class AudioSettingsFile : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv data{"ProgramData", dir.path().string()};

  // The folder may not exist yet, since no save has run to create it.
  void store(const std::string& text) {
    std::filesystem::create_directories(core::settings_file_path().parent_path());
    test::write_text(core::settings_file_path(), text);
  }
  // Parses the raw file, so a check on what was written does not depend on the load functions.
  json stored() { return json::parse(test::read_text(core::settings_file_path())); }
};

TEST(AudioSettingsSection, ReadsKeysWithDefaultsAndRefusesWrongTypesWhole) {
  struct Case {
    const char* section;
    AudioSettings expected;
  };
  // A null is accepted for playoutDeviceId and for a single list's entry, but listDeviceIds being
  // null itself is a wrong type and costs even the valid volume beside it. A volume of 2.5 is kept
  // as read, not limited here.
  const Case cases[] = {
      {R"({"listDeviceIds": {"L1": "X"}})", {std::nullopt, {{"L1", "X"}}, {}}},
      {R"({"playoutDeviceId": "pulse:a", "listVolumes": {"L1": 2.5, "L2": 1}, "other": 3})",
       {"pulse:a", {}, {{"L1", 2.5f}, {"L2", 1.0f}}}},
      {R"({"playoutDeviceId": null, "listDeviceIds": {}, "listVolumes": {}})", {}},
      // Beyond the float range, or null (as once written for such a value):
      // that list's default, the rest of the section kept.
      {R"({"listDeviceIds": {"L1": "X", "L2": null}, "listVolumes": {"L1": 1e300, "L2": -1e39, "L3": null, "L4": 0.5}})",
       {std::nullopt, {{"L1", "X"}}, {{"L4", 0.5f}}}},
      // One key of the wrong type makes the whole section the defaults.
      {R"({"listDeviceIds": {"L1": "X"}, "listVolumes": {"L1": "loud"}})", {}},
      {R"({"listDeviceIds": {"L1": "X"}, "playoutDeviceId": 4})", {}},
      {R"({"listDeviceIds": null, "listVolumes": {"L1": 2}})", {}},
      {R"({"listDeviceIds": {"L1": 7}})", {}},
      {R"([1, 2])", {}},
      {R"("audio")", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio_settings_from_json(json::parse(c.section)), c.expected) << c.section;
  }
}

TEST(AudioSettingsSection, AutocueNeedsBothKeys) {
  struct Case {
    const char* section;
    AutocueSettings expected;
  };
  // A missing key or a wrong type resets both values, so "enabled": true alone still reads as off.
  // -1e39 is a number, only too large for a float, so just the threshold falls back to -60 and
  // enabled stays true.
  const Case cases[] = {
      {R"({"enabled": true, "thresholdDb": -90})", {true, -90.0f}},  // out of range, kept as stored
      {R"({"enabled": true, "thresholdDb": -1e39})", {true, -60.0f}},
      {R"({"enabled": false, "thresholdDb": -45.5, "x": 1})", {false, -45.5f}},
      {R"({"enabled": true})", {false, -60.0f}},
      {R"({"thresholdDb": -50})", {false, -60.0f}},
      {R"({"enabled": 1, "thresholdDb": -50})", {false, -60.0f}},
      {R"({"enabled": true, "thresholdDb": "-50"})", {false, -60.0f}},
      {R"(null)", {false, -60.0f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(autocue_settings_from_json(json::parse(c.section)), c.expected) << c.section;
  }
}

TEST_F(AudioSettingsFile, SavesTheAudioSectionWholeWithAllKeysAndKeepsOthers) {
  store(R"({"audio": {"listDeviceIds": {"L1": "X"}, "stale": true}, "ui": {"show_mixer": false}})");
  AudioSettings settings = load_audio_settings();
  EXPECT_EQ(settings, (AudioSettings{std::nullopt, {{"L1", "X"}}, {}}));

  settings.list_volumes["L1"] = 0.1f;
  ASSERT_TRUE(save_audio_settings(settings));
  // The unknown key "stale" is gone because the section is written anew, and the unset device is
  // written as null. The volume must be stored as the short decimal 0.1: 0.1f widened to a double
  // is about 0.100000001 and would not compare equal.
  EXPECT_EQ(stored(), json::parse(R"({
    "audio": {"playoutDeviceId": null, "listDeviceIds": {"L1": "X"}, "listVolumes": {"L1": 0.1}},
    "ui": {"show_mixer": false}})"));
  EXPECT_EQ(load_audio_settings(), settings);
}

// A hand-edited volume beyond the float range is played at the clamped gain;
// saving stores that gain, and the next read keeps every list's device and
// volume.
TEST_F(AudioSettingsFile, AVolumeBeyondTheFloatRangeIsStoredAsTheGainUsed) {
  store(R"({"audio": {"listDeviceIds": {"L1": "pulse:a", "L2": "pulse:b"}, "listVolumes": {"L2": 0.5}}})");
  AudioSettings settings = load_audio_settings();
  // JSON has no infinity, and nlohmann::json writes one as null, which would lose the volume on
  // the next read. Both infinities, the negative one too, are therefore stored as 1.0.
  settings.list_volumes["L1"] = std::numeric_limits<float>::infinity();
  settings.list_volumes["L3"] = -std::numeric_limits<float>::infinity();
  ASSERT_TRUE(save_audio_settings(settings));
  EXPECT_EQ(stored()["audio"]["listVolumes"], json::parse(R"({"L1": 1.0, "L2": 0.5, "L3": 1.0})"));
  EXPECT_EQ(load_audio_settings(), (AudioSettings{std::nullopt, {{"L1", "pulse:a"}, {"L2", "pulse:b"}},
                                                  {{"L1", 1.0f}, {"L2", 0.5f}, {"L3", 1.0f}}}));

  // An infinite threshold is stored as the default -60, while enabled keeps its value.
  ASSERT_TRUE(save_autocue_settings({true, -std::numeric_limits<float>::infinity()}));
  EXPECT_EQ(stored()["autocue"], json::parse(R"({"enabled": true, "thresholdDb": -60.0})"));
}

TEST_F(AudioSettingsFile, AutocueRoundTripsThroughTheFile) {
  EXPECT_EQ(load_autocue_settings(), (AutocueSettings{false, -60.0f}));
  ASSERT_TRUE(save_autocue_settings({true, -52.0f}));
  EXPECT_EQ(stored()["autocue"], json::parse(R"({"enabled": true, "thresholdDb": -52.0})"));
  EXPECT_EQ(load_autocue_settings(), (AutocueSettings{true, -52.0f}));
}

TEST_F(AudioSettingsFile, AFileHoldingOtherJsonReadsAsDefaultsAndIsNotOverwritten) {
  // This is valid JSON of the wrong kind, so reads give defaults, but a save has no object to put
  // its section in and must leave the text as it is.
  store("[1, 2]");
  EXPECT_EQ(load_audio_settings(), AudioSettings{});
  EXPECT_EQ(load_autocue_settings(), AutocueSettings{});
  auto saved = save_audio_settings({std::nullopt, {{"L1", "X"}}, {}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "settings.json is not an object");
  EXPECT_EQ(test::error_text(save_autocue_settings({true, -50.0f})), "settings.json is not an object");
  EXPECT_EQ(test::read_text(core::settings_file_path()), "[1, 2]");
}

TEST_F(AudioSettingsFile, MissingFileReadsAsDefaultsAndIsCreatedBySaving) {
  EXPECT_EQ(load_audio_settings(), AudioSettings{});
  ASSERT_TRUE(save_audio_settings({std::nullopt, {{"L2", "pulse:b"}}, {}}));
  // A list with a device of its own gets that one; with no playout device set, another list gets
  // an empty name.
  EXPECT_EQ(device_for_list(load_audio_settings(), "L2"), "pulse:b");
  EXPECT_EQ(device_for_list(load_audio_settings(), "L3"), "");
}

}  // namespace
}  // namespace keltro::playout
