// The file services reached through the playout.

#include <gtest/gtest.h>

#include "audio/testing/virtual_host.h"
#include "core/platform/base64.h"
#include "playout/file_commands.h"
#include "support/audio_tools.h"
#include "support/temp_dir.h"

namespace keltro::playout {
namespace {

namespace fs = std::filesystem;

// None of these files has to exist: the ending is what follows the last dot of the last path part,
// in any letter case. So a.b.m4a passes on m4a, dir.mp3/notes has no ending, and .mp3 counts as a
// bare name while .hidden.wav still ends in wav.
TEST(FileCommands, SupportedAudioByEnding) {
  const std::pair<std::string, bool> cases[] = {
      {"Intro.MP3", true},           {"C:\\Music\\b.Flac", true}, {"/srv/carts/a.b.m4a", true},
      {"x/y\\clip.aac", true},       {"mix.MP2", true},           {"bed.ogg", true},
      {"sting.wav", true},           {".hidden.wav", true},       {"song.opus", false},
      {"notes", false},              {".mp3", false},             {"clip.mp3.bak", false},
      {"name.", false},              {"dir.mp3/notes", false},    {"", false},
  };
  for (const auto& [path, supported] : cases) EXPECT_EQ(is_supported_audio(path), supported) << path;
}

// The two reads before the first write pin down that a file without a picture answers an empty
// optional, not an empty string.
TEST(FileCommands, ForwardsTagsArtworkAndProbe) {
  test::TempDir dir;
  const fs::path file = dir / "a.mp3";
  const fs::path cover = dir / "cover.png";
  test::make_audio_file(file, "mp3");
  test::make_image_file(cover);

  EXPECT_EQ(read_artwork(file.string()), std::nullopt);
  EXPECT_EQ(read_colour(file.string()), std::nullopt);
  ASSERT_TRUE(write_artwork(file.string(), cover.string()));
  // The picture's bytes come back unchanged, so the expected data URL can be built from the PNG
  // itself.
  EXPECT_EQ(read_artwork(file.string()), "data:image/png;base64," + core::base64_encode(test::read_text(cover)));
  EXPECT_EQ(write_artwork(file.string(), (dir / "none").string()).error(), (dir / "none").string() + ": No such file or directory");

  ASSERT_TRUE(write_audio_tags(file.string(), "Top of the Hour", "Station"));
  auto probe = probe_audio_file(file.string());
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->title, "Top of the Hour");
  EXPECT_EQ(probe->artist, "Station");
  // MP3 audio is coded in whole frames, so the length may miss the made second a little; 940 to
  // 1060 ms passes.
  EXPECT_NEAR(static_cast<double>(probe->duration_ms), 1000.0, 60.0);
}

TEST(FileCommands, ListsOutputsOfTheHost) {
  audio::VirtualHost host;
  host.add_device(audio::stereo_device("card-a", "Studio A"));
  host.add_device(audio::stereo_device("card-b", "Studio B"));
  // With the default on the second card, a listing that simply flags its first entry would fail.
  host.set_default("card-b");
  auto devices = list_audio_outputs(host);
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0], (audio::OutputDevice{"virtual:card-a", "Studio A", false}));
  EXPECT_EQ((*devices)[1], (audio::OutputDevice{"virtual:card-b", "Studio B", true}));
}

}  // namespace
}  // namespace keltro::playout
