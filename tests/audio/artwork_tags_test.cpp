// Cover art and title/artist writes: image recognition, one front cover in
// place of every picture, blank values removed, text kept as typed.

#include <unistd.h>

#include <gtest/gtest.h>

#include "audio/tags/artwork_tags.h"
#include "audio/tags/id3_tag.h"
#include "core/platform/base64.h"
#include "support/audio_tools.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace keltro::audio {
namespace {

namespace fs = std::filesystem;
using test::audio_md5;
using test::make_audio_file;
using test::probe_tags;
using test::read_text;

class ArtworkTags : public ::testing::Test {
 protected:
  // The members below only name the two paths; the images themselves are made here, once dir_
  // exists.
  void SetUp() override {
    test::make_image_file(png_);
    test::make_image_file(jpg_);
  }
  test::TempDir dir_;
  // Both paths are built from dir_, which must stay declared above them.
  fs::path png_ = dir_ / "cover.png";
  fs::path jpg_ = dir_ / "back.jpg";
};

// The content decides first, so a PNG named png.jpg is stored as image/png. Where the bytes tell
// nothing the ending counts, whatever its case, so opaque.JPEG becomes image/jpeg.
TEST_F(ArtworkTags, ImageKindByContentThenByEnding) {
  const fs::path file = dir_ / "a.mp3";
  make_audio_file(file, "mp3");
  const std::string before = read_text(file);

  const fs::path png_named_jpg = dir_ / "png.jpg";
  fs::copy_file(png_, png_named_jpg);
  ASSERT_TRUE(write_artwork(file, png_named_jpg));
  EXPECT_EQ(read_artwork(file)->mime_type, "image/png");

  const fs::path opaque = dir_ / "opaque.JPEG";
  test::write_text(opaque, "not recognisable");
  ASSERT_TRUE(write_artwork(file, opaque));
  EXPECT_EQ(read_artwork(file)->mime_type, "image/jpeg");
  // The picture's bytes are stored as they came, although they are no real JPEG.
  EXPECT_EQ(read_artwork(file)->base64_data, core::base64_encode("not recognisable"));

  const fs::path short_webp = dir_ / "short.webp";
  // The length is given because the text holds zero bytes, at which a plain literal would be cut.
  // RIFF, four bytes of size and WEBP make twelve, and the file ends there.
  test::write_text(short_webp, std::string("RIFF\0\0\0\0WEBP", 12));
  ASSERT_TRUE(write_artwork(file, short_webp));
  EXPECT_EQ(read_artwork(file)->mime_type, "image/webp");

  const std::string refused = ": not a recognized image (expected JPEG, PNG, GIF or WebP)";
  const fs::path bmp = dir_ / "cover.bmp";
  test::write_text(bmp, "BM\x36\0\0\0\0\0\0\0");
  fs::create_directories(dir_ / "art.old");
  // The file has no ending of its own: the dot belongs to its folder, art.old, and must not be
  // taken for one.
  const fs::path dotted_folder = dir_ / "art.old" / "cover";
  test::write_text(dotted_folder, "xx");
  // Read after the accepted writes, so that the comparison at the end covers the refused ones
  // alone.
  const std::string after_valid_writes = read_text(file);
  EXPECT_EQ(write_artwork(file, bmp).error(), bmp.string() + refused);
  EXPECT_EQ(write_artwork(file, dotted_folder).error(), dotted_folder.string() + refused);
  EXPECT_EQ(write_artwork(file, dir_ / "gone.png").error(), (dir_ / "gone.png").string() + ": No such file or directory");

  const fs::path huge = dir_ / "huge.png";
  // Starts with a real PNG signature and is then grown to one byte over the limit, so that its
  // size is the one reason to refuse it.
  test::write_text(huge, "\x89PNG\r\n\x1A\n");
  fs::resize_file(huge, max_artwork_bytes + 1);
  EXPECT_EQ(write_artwork(file, huge).error(),
            huge.string() + ": image too large (at most " + std::to_string(max_artwork_bytes) + " bytes)");
  EXPECT_EQ(read_text(file), after_valid_writes);
  // Shows that the accepted writes did change the file; without this, a write that did nothing
  // could leave the comparison above content.
  EXPECT_NE(before, after_valid_writes);
}

TEST_F(ArtworkTags, EveryPictureGivesWayToOneFrontCover) {
  const fs::path file = dir_ / "a.mp3";
  make_audio_file(file, "mp3");
  // The tag is put together by hand, since write_artwork leaves a single picture and could not set
  // up three.
  auto tag = start_id3_edit(file, "test");
  // In ID3, 4 is the back cover, 3 the front cover and 8 the artist. The front cover stands
  // second, so taking the first picture would be noticed in a tag reader that looked at the types.
  for (int type : {4, 3, 8}) tag.add_frame(Id3Frame::make_picture({"image/jpeg", type, "p" + std::to_string(type), read_text(jpg_)}));
  ASSERT_TRUE(save_id3_staged(file, std::move(tag), "artwork", [](const Id3Tag&) { return true; }));
  EXPECT_EQ(read_artwork(file)->mime_type, "image/jpeg");  // the front cover, though second

  // Taken before the picture is replaced; the same digest afterwards shows that the audio itself
  // was left alone.
  const std::string md5 = audio_md5(file);
  ASSERT_TRUE(write_artwork(file, png_));
  auto after = read_id3_tag(file);
  ASSERT_TRUE(after);
  // The count is needed beside the checks in the loop, which would pass without testing anything
  // if the tag held no picture.
  int pictures = 0;
  for (const auto& frame : after->frames) {
    if (auto picture = frame.picture()) {
      ++pictures;
      EXPECT_EQ(picture->picture_type, 3);
      EXPECT_EQ(picture->mime_type, "image/png");
      EXPECT_EQ(picture->description, "");
      EXPECT_EQ(picture->data, read_text(png_));
    }
  }
  EXPECT_EQ(pictures, 1);
  EXPECT_EQ(audio_md5(file), md5);
  EXPECT_NE(probe_tags(file).find("tag:comment=Cover (front)"), std::string::npos);
}

TEST_F(ArtworkTags, FlacBackCoverIsReadWhenThereIsNoFront) {
  const fs::path file = dir_ / "a.flac";
  make_audio_file(file, "flac");
  // The fields are type, MIME type, description, dimensions and file. Type 4 marks a back cover,
  // and the empty fourth field leaves the dimensions to metaflac.
  ASSERT_TRUE(test::run_program({"metaflac", "--import-picture-from=4|image/jpeg|back||" + jpg_.string(), file.string()}));
  auto art = read_artwork(file);
  ASSERT_TRUE(art);
  EXPECT_EQ(art->mime_type, "image/jpeg");
  EXPECT_EQ(art->base64_data, core::base64_encode(read_text(jpg_)));

  ASSERT_TRUE(write_artwork(file, png_));
  // metaflac lists the picture blocks themselves, while read_artwork returns one picture and could
  // not show that the back cover is gone.
  const std::string listing = test::program_output({"metaflac", "--list", "--block-type=PICTURE", file.string()});
  EXPECT_EQ(listing.find("type: 4"), std::string::npos) << listing;
  EXPECT_NE(listing.find("type: 3 (Cover (front))"), std::string::npos) << listing;
  EXPECT_NE(listing.find("MIME type: image/png"), std::string::npos) << listing;
}

TEST_F(ArtworkTags, TitleAndArtistKeptAsTypedBlankRemoves) {
  const fs::path file = dir_ / "bare.mp3";
  // Version 0 makes ffmpeg leave out the ID3v2 tag, so the write has to create one; the next line
  // checks that the file really starts without it.
  make_audio_file(file, "mp3", {"-id3v2_version", "0"});
  ASSERT_NE(read_text(file).substr(0, 3), "ID3");
  const std::string md5 = audio_md5(file);
  ASSERT_TRUE(write_audio_tags(file, "  Top of the Hour  ", "Ödön & Co"));
  auto tag = read_id3_tag(file);
  ASSERT_TRUE(tag);
  ASSERT_EQ(tag->frames.size(), 2u);
  EXPECT_EQ(tag->frames[0].id(), "TIT2");
  // The outer spaces stay: text is judged for blankness but not trimmed when it is stored.
  EXPECT_EQ(tag->frames[0].text(), "  Top of the Hour  ");
  EXPECT_EQ(tag->frames[1].id(), "TPE1");
  EXPECT_EQ(tag->frames[1].text(), "Ödön & Co");
  EXPECT_EQ(audio_md5(file), md5);

  // A tab, a space and U+3000, the ideographic space, so blank reaches beyond ASCII. The title's
  // frame is removed, not kept empty, and the artist stays.
  ASSERT_TRUE(write_audio_tags(file, "\t \u3000", "Ödön & Co"));
  tag = read_id3_tag(file);
  ASSERT_TRUE(tag);
  ASSERT_EQ(tag->frames.size(), 1u);
  EXPECT_EQ(tag->frames[0].id(), "TPE1");
}

}  // namespace
}  // namespace keltro::audio
