// Colour, artwork, title and artist written into and read from real files of
// every format, checked from outside with ffprobe and metaflac; the audio
// never changes and no staging copy is left behind.

#include <gtest/gtest.h>

#include "audio/tags/artwork_tags.h"
#include "audio/tags/colour_tags.h"
#include "audio/tags/general_tag.h"
#include "audio/tags/id3_tag.h"
#include "audio/tags/tag_family.h"
#include "core/platform/base64.h"
#include "support/audio_tools.h"
#include "support/temp_dir.h"

namespace keltro::audio {
namespace {

namespace fs = std::filesystem;
using test::audio_md5;
using test::folder_entries;
using test::make_audio_file;
using test::probe_tags;
using test::read_text;

class EveryFormat : public ::testing::TestWithParam<std::string> {
 protected:
  fs::path make(const std::string& name = "cart") {
    fs::path file = dir_ / (name + "." + GetParam());
    make_audio_file(file, GetParam());
    return file;
  }
  test::TempDir dir_;
};

// Title and artist as the file's own tag holds them now.
std::pair<std::optional<std::string>, std::optional<std::string>> title_and_artist(const fs::path& file) {
  if (sniff_tag_family(file) != TagFamily::Id3) {
    auto tag = read_tag_file(file);
    if (!tag) return {};
    return {tag->get(StandardKey::Title), tag->get(StandardKey::Artist)};
  }
  auto tag = read_id3_tag(file);
  if (!tag) return {};
  std::pair<std::optional<std::string>, std::optional<std::string>> found;
  for (const auto& frame : tag->frames) {
    if (frame.id() == "TIT2") found.first = frame.text();
    if (frame.id() == "TPE1") found.second = frame.text();
  }
  return found;
}

TEST_P(EveryFormat, ColourArtworkAndTextRoundTripWithoutTouchingTheAudio) {
  const fs::path file = make();
  const fs::path cover = dir_ / "cover.png";
  test::make_image_file(cover);
  const std::string md5 = audio_md5(file);
  const TagFamily family = sniff_tag_family(file);

  EXPECT_EQ(read_colour(file), std::nullopt);
  EXPECT_EQ(read_artwork(file), std::nullopt);

  ASSERT_TRUE(write_audio_tags(file, "Morning Jingle", "Station Voice"));
  // (ffmpeg shows the ID3 text of a WAV file only while it has no other tag.)
  const std::string tags = probe_tags(file);
  EXPECT_NE(tags.find("tag:title=Morning Jingle"), std::string::npos) << tags;
  EXPECT_NE(tags.find("tag:artist=Station Voice"), std::string::npos) << tags;

  ASSERT_TRUE(write_colour(file, "#FF8000")) << GetParam();
  EXPECT_EQ(read_colour(file), "#ff8000");
  ASSERT_TRUE(write_artwork(file, cover));
  ASSERT_TRUE(write_colour(file, "0080ff"));

  EXPECT_EQ(read_colour(file), "#0080ff");
  auto art = read_artwork(file);
  ASSERT_TRUE(art);
  EXPECT_EQ(art->mime_type, "image/png");
  EXPECT_EQ(art->base64_data, core::base64_encode(read_text(cover)));
  EXPECT_EQ(title_and_artist(file), std::pair(std::optional<std::string>("Morning Jingle"),
                                               std::optional<std::string>("Station Voice")));
  EXPECT_EQ(audio_md5(file), md5);
  EXPECT_EQ(sniff_tag_family(file), family);

  // Removing brings every value back to none; the audio stays the same.
  ASSERT_TRUE(write_colour(file, std::nullopt));
  ASSERT_TRUE(write_audio_tags(file, "  ", ""));
  EXPECT_EQ(read_colour(file), std::nullopt);
  EXPECT_EQ(title_and_artist(file), (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
  EXPECT_TRUE(read_artwork(file));
  EXPECT_EQ(audio_md5(file), md5);
  EXPECT_EQ(folder_entries(dir_.path()), (std::vector<std::string>{"cart." + GetParam(), "cover.png"}));
}

INSTANTIATE_TEST_SUITE_P(Tags, EveryFormat, ::testing::Values("mp3", "wav", "aiff", "m4a", "flac", "ogg"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace keltro::audio
