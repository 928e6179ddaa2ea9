// The text forms around tags: "rgb(...)" colours and their fragments inside
// comments, Base64, and image types by content or name.

#include <gtest/gtest.h>

#include "audio/tags/artwork_tags.h"
#include "audio/tags/colour_tags.h"
#include "audio/tags/image_type.h"

namespace keltro::audio {
namespace {

using Colour = std::optional<std::string>;

TEST(RgbColour, ParsesOnlyTheExactForms) {
  // The name is all small or all capital letters, so "Rgb" fails. Blanks may stand at the ends and
  // around the numbers, and a plus sign and leading zeros are accepted: "rgb(+7,007,0)" reads as
  // 7, 7, 0. Values above 255 are refused, also those too long for an integer.
  const std::pair<std::string, Colour> cases[] = {
      {"rgb(255,128,0)", "#ff8000"},
      {"RGB(1,2,3)", "#010203"},
      {" rgb( 1 , 2 , 3 ) ", "#010203"},
      {"rgb(+7,007,0)", "#070700"},
      {"\u00a0rgb(0,0,0)\u3000", "#000000"},
      {"Rgb(1,2,3)", std::nullopt},
      {"rgb(1,2)", std::nullopt},
      {"rgb(1,2,3,4)", std::nullopt},
      {"rgb(256,0,0)", std::nullopt},
      {"rgb(-1,0,0)", std::nullopt},
      {"rgb(1,,3)", std::nullopt},
      {"rgb(+,1,2)", std::nullopt},
      {"rgb(1,2,3", std::nullopt},
      {"rgb()", std::nullopt},
      {"rgb(99999999999999999999,0,0)", std::nullopt},
  };
  for (const auto& [text, colour] : cases) EXPECT_EQ(parse_rgb_colour(text), colour) << text;
}

TEST(ColourFragment, FoundInAnyCaseAndSplitOff) {
  struct Case {
    std::string text;
    Colour colour;
    std::string rest;
  };
  // The label needs a blank after its colon. The first fragment is cut out and the trimmed sides
  // are joined by one space. Text without a fragment comes back unchanged, outer blanks included.
  const Case cases[] = {
      {"Great jingle Colour: RGB(255,128,0)", "#ff8000", "Great jingle"},
      {"a colour: rgb(1,2,3) b", "#010203", "a b"},
      {"COLOUR: RGB(1, 2, 3)", "#010203", ""},
      {"Colour: Rgb(1,2,3)", std::nullopt, ""},  // found, but no valid colour
      {"Colour:RGB(1,2,3)", std::nullopt, "Colour:RGB(1,2,3)"},
      {"colour: rgb(1,2,3", std::nullopt, "colour: rgb(1,2,3"},
      {"  just words  ", std::nullopt, "  just words  "},
      {"x Colour: RGB(9,9,9) y Colour: RGB(1,1,1)", "#090909", "x y Colour: RGB(1,1,1)"},
  };
  for (const auto& c : cases) {
    auto [colour, rest] = split_colour_fragment(c.text);
    EXPECT_EQ(colour, c.colour) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
  // Start and end, not start and length: "A=PCM; " takes 7 bytes and the fragment 22, so it ends
  // at 29.
  EXPECT_EQ(find_colour_fragment("A=PCM; colour: rgb(0,128,255)"), (std::pair<std::size_t, std::size_t>{7, 29}));
}

TEST(ImageType, ContentFirstThenEnding) {
  using namespace std::string_view_literals;
  EXPECT_EQ(image_mime_by_content("\xFF\xD8\xFF"sv), "image/jpeg");
  EXPECT_EQ(image_mime_by_content("\x89PNG\r\n\x1A\n"sv), "image/png");
  EXPECT_EQ(image_mime_by_content("GIF89a"sv), "image/gif");
  // The sv suffix keeps the zero bytes; a plain C string would end at the first one.
  EXPECT_EQ(image_mime_by_content("RIFF\0\0\0\0WEBPV"sv), "image/webp");
  EXPECT_EQ(image_mime_by_content("RIFF\0\0\0\0WEBP"sv), std::nullopt);  // 12 bytes are too few
  EXPECT_EQ(image_mime_by_content("BM\0\0\0\0\0\0"sv), std::nullopt);
  EXPECT_EQ(image_mime_by_ending("/art/cover.JPEG"), "image/jpeg");
  EXPECT_EQ(image_mime_by_ending("c.Webp"), "image/webp");
  // The dot belongs to the folder, so the file name has no ending.
  EXPECT_EQ(image_mime_by_ending("/art.old/cover"), std::nullopt);
  EXPECT_EQ(image_mime_by_ending("cover.bmp"), std::nullopt);
}

}  // namespace
}  // namespace keltro::audio
