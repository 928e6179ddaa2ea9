/*
 * Writes colours into a real MP3 file and records what the callback is told, to show that a failed
 * write is never announced.
 */
#include <gtest/gtest.h>

#include "app/commands/colour_write.h"
#include "audio/tags/colour_tags.h"
#include "support/audio_tools.h"
#include "support/result_text.h"
#include "support/temp_dir.h"

namespace keltro::app {
namespace {

TEST(ColourWrite, TheHubHearsOfAColourOnlyOnceTheFileHoldsIt) {
  test::TempDir dir;
  const std::string mp3 = (dir / "cart.mp3").string();
  test::make_audio_file(mp3, "mp3");
  std::vector<std::pair<std::string, std::optional<std::string>>> told;
  auto tell = [&](const std::string& path, const std::optional<std::string>& colour) { told.emplace_back(path, colour); };

  ASSERT_EQ(test::error_text(write_colour_then_tell(mp3, "A1B2C3", tell)), "");
  EXPECT_EQ(audio::read_colour(mp3), "#a1b2c3");
  EXPECT_EQ(test::error_text(write_colour_then_tell(mp3, "#a1b2c", tell)), "#a1b2c: not a #rrggbb colour");
  EXPECT_NE(test::error_text(write_colour_then_tell((dir / "missing.mp3").string(), "#000000", tell)), "");
  EXPECT_EQ(audio::read_colour(mp3), "#a1b2c3");
  ASSERT_EQ(test::error_text(write_colour_then_tell(mp3, std::nullopt, tell)), "");
  EXPECT_EQ(audio::read_colour(mp3), std::nullopt);

  // Of four writes, the short colour and the missing file are not announced. The callback gets the
  // colour as it was passed in, "A1B2C3", while the file reads back as "#a1b2c3".
  const decltype(told) expected = {{mp3, "A1B2C3"}, {mp3, std::nullopt}};
  EXPECT_EQ(told, expected);
}

}  // namespace
}  // namespace keltro::app
