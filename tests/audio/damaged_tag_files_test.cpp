// Tag writes into damaged files and into containers the tag library saves
// badly: a write reported done reads back, any other fails with its text and
// leaves the file as it was; the tag read is the tag written.

#include <gtest/gtest.h>

#include "audio/tags/artwork_tags.h"
#include "audio/tags/colour_tags.h"
#include "audio/tags/general_tag.h"
#include "audio/tags/id3_tag.h"
#include "audio/tags/tag_family.h"
#include "support/audio_tools.h"
#include "support/temp_dir.h"

namespace keltro::audio {
namespace {

namespace fs = std::filesystem;
using test::folder_entries;
using test::read_text;
using test::write_text;

class DamagedTagFiles : public ::testing::Test {
 protected:
  DamagedTagFiles() { test::make_image_file(cover_); }

  // Every writer either reads back or fails with its text, file unchanged.
  void expect_writes_keep_their_promise(const fs::path& file) {
    const struct {
      const char* what;
      std::function<core::Status()> write;
      std::function<bool()> reads_back;
    } writes[] = {
        {"colour", [&] { return write_colour(file, "#ff8000"); },
         [&] { return read_colour(file) == std::optional<std::string>("#ff8000"); }},
        {"tags", [&] { return write_audio_tags(file, "Title", "Artist"); },
         [&] { return title_of(file) == std::optional<std::string>("Title"); }},
        {"artwork", [&] { return write_artwork(file, cover_); }, [&] { return read_artwork(file).has_value(); }},
    };
    for (const auto& w : writes) {
      const std::string before = read_text(file);
      auto written = w.write();
      if (written) {
        EXPECT_TRUE(w.reads_back()) << file.filename() << ": " << w.what << " reported done but does not read back";
      } else {
        EXPECT_NE(written.error().find(": failed to write "), std::string::npos) << written.error();
        EXPECT_EQ(read_text(file), before) << file.filename() << ": " << w.what;
      }
    }
    for (const auto& name : folder_entries(file.parent_path())) EXPECT_FALSE(name.ends_with(".keltro-tmp")) << name;
  }

  static std::optional<std::string> title_of(const fs::path& file) {
    if (sniff_tag_family(file) != TagFamily::Id3) {
      auto tag = read_tag_file(file);
      return tag ? tag->get(StandardKey::Title) : std::nullopt;
    }
    auto tag = read_id3_tag(file);
    return tag ? first_text_frame(tag->frames, "TIT2") : std::nullopt;
  }

  test::TempDir dir_;
  fs::path cover_ = dir_ / "cover.png";
};

// A RIFF or FORM header without a single chunk: the tag library reported
// such saves done without writing anything.
TEST_F(DamagedTagFiles, HeadersWithoutChunksAreRefusedUnchanged) {
  const std::pair<const char*, std::string> files[] = {
      {"empty.wav", std::string("RIFF\x04\0\0\0WAVE", 12)},
      {"empty.aiff", std::string("FORM\0\0\0\x04" "AIFF", 12)},
      {"cut.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20)},
  };
  for (const auto& [name, bytes] : files) {
    const fs::path file = dir_ / name;
    write_text(file, bytes);
    auto written = write_colour(file, "#ff8000");
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error().rfind(file.string() + ": failed to write colour: ", 0), 0u) << written.error();
    EXPECT_EQ(read_text(file), bytes);
    expect_writes_keep_their_promise(file);
  }
}

// Ogg containers of other codecs: a write is done and stays editable, or
// it is refused; never a file the next write cannot read.
TEST_F(DamagedTagFiles, OggFlacAndSpeexStayEditable) {
  const std::pair<const char*, std::vector<std::string>> files[] = {
      {"ffmpeg.oga", {"-c:a", "flac", "-f", "ogg"}},
      {"speex.spx", {"-c:a", "libspeex", "-ar", "16000", "-ac", "1", "-f", "ogg"}},
  };
  for (const auto& [name, options] : files) {
    const fs::path file = dir_ / name;
    test::make_audio_file(file, "flac", options);
    expect_writes_keep_their_promise(file);
    if (std::string(name) == "ffmpeg.oga") {
      // The tag library's save leaves this file unreadable to itself.
      EXPECT_EQ(write_colour(file, "#ff8000").error(),
                file.string() + ": failed to write colour: the written file cannot be read back "
                                "(not a readable Ogg FLAC file)");
    }
    // Still readable, so a later write is possible.
    EXPECT_TRUE(read_tag_file(file)) << name << ": " << read_tag_file(file).error();
    expect_writes_keep_their_promise(file);
  }
}

// An MP3 with a few bytes before its tag: the writer keeps every frame of
// that tag and the tag read afterwards is the tag written.
TEST_F(DamagedTagFiles, BytesBeforeTheId3TagKeepItsFrames) {
  const fs::path source = dir_ / "source.mp3";
  test::make_audio_file(source, "mp3",
                        {"-metadata", "title=Morning", "-metadata", "artist=Station", "-metadata", "album=Idents",
                         "-id3v2_version", "3"});
  const fs::path file = dir_ / "shifted.mp3";
  write_text(file, std::string("\0\0\0\0", 4) + read_text(source));

  auto before = read_id3_tag(file);
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_EQ(first_text_frame(before->frames, "TIT2"), "Morning");

  ASSERT_TRUE(write_colour(file, "#ff8000"));
  ASSERT_TRUE(write_audio_tags(file, "Evening", "Station"));
  auto after = read_id3_tag(file);
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(first_text_frame(after->frames, "TIT2"), "Evening");
  EXPECT_EQ(first_text_frame(after->frames, "TPE1"), "Station");
  EXPECT_EQ(first_text_frame(after->frames, "TALB"), "Idents");
  EXPECT_EQ(read_colour(file), "#ff8000");
  // One tag in the file, not a second one in front of the first.
  const std::string bytes = read_text(file);
  EXPECT_EQ(bytes.find("ID3"), 4u);
  EXPECT_EQ(bytes.find("ID3", 5), std::string::npos);
}

}  // namespace
}  // namespace keltro::audio
