// Colour storage per tag family, checked from outside with ffprobe and
// metaflac, and the bext coding history of WAV files.

#include <gtest/gtest.h>

#include "audio/tags/ascii_text.h"
#include "audio/tags/colour_tags.h"
#include "audio/tags/id3_tag.h"
#include "core/testing/log_capture.h"
#include "support/audio_tools.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace keltro::audio {
namespace {

namespace fs = std::filesystem;
using test::audio_md5;
using test::make_audio_file;
using test::probe_tags;
using test::program_output;
using test::read_text;

// Gives the key=value form that serves both as a -metadata argument when a file is made and as the
// text to look for in the probe output. The payload stays in its \xNN spelling, hence the doubled
// backslashes at the callers.
std::string priv(const std::string& owner, const std::string& escaped) {
  return "id3v2_priv." + owner + "=" + escaped;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ColourTags, AcceptsHexInEitherCaseAndRefusesTheRest) {
  test::TempDir dir;
  const fs::path file = dir / "a.mp3";
  make_audio_file(file, "mp3");
  const std::string before = read_text(file);
  // One digit short, one digit over, letters outside hex, nothing at all, a leading space and a
  // doubled hash. The error repeats the input as given, so the empty string yields a text that
  // starts with the colon.
  for (const std::string bad : {"#ff800", "#ff80001", "#gg0000", "", " ff8000", "##ff8000"}) {
    EXPECT_EQ(write_colour(file, bad).error(), bad + ": not a #rrggbb colour");
  }
  EXPECT_EQ(read_text(file), before);
  // Whatever the spelling on input, the colour reads back in lower case with its hash.
  for (const std::string good : {"#FF8000", "ff8000", "#ff8000"}) {
    ASSERT_TRUE(write_colour(file, good));
    EXPECT_EQ(read_colour(file), "#ff8000") << good;
  }
}

TEST(ColourTags, Id3PrivFrameReplacesOwnAndLegacyFramesAndKeepsOthers) {
  test::TempDir dir;
  const fs::path file = dir / "a.mp3";
  make_audio_file(file, "mp3",
                  {"-metadata", priv("ch.pendrawick.quorvalen.colour", "\\x01\\x02\\x03"), "-metadata",
                   priv("com.example.other", "\\x09\\x08"), "-metadata",
                   priv("ch.pendrawick.colour", "\\x01\\x02\\x03\\x04\\x05")});
  // The five-byte frame is no colour; the legacy owner's frame is.
  EXPECT_EQ(read_colour(file), "#010203");

  ASSERT_TRUE(write_colour(file, "#ff8000"));
  // The second write is deliberate: a writer that added a frame instead of replacing its own would
  // leave two and fail the count below.
  ASSERT_TRUE(write_colour(file, "#ff8000"));
  std::string tags = probe_tags(file);
  EXPECT_EQ(count_of(tags, "id3v2_priv.ch.pendrawick.colour="), 1u) << tags;
  EXPECT_NE(tags.find(priv("ch.pendrawick.colour", "\\xff\\x80\\x00")), std::string::npos) << tags;
  EXPECT_EQ(tags.find("quorvalen"), std::string::npos) << tags;
  EXPECT_NE(tags.find(priv("com.example.other", "\\x09\\x08")), std::string::npos) << tags;

  ASSERT_TRUE(write_colour(file, std::nullopt));
  tags = probe_tags(file);
  // This word is part of both the own and the legacy owner, so one search shows that neither frame
  // is left.
  EXPECT_EQ(tags.find("pendrawick"), std::string::npos) << tags;
  EXPECT_NE(tags.find(priv("com.example.other", "\\x09\\x08")), std::string::npos) << tags;
  EXPECT_EQ(read_colour(file), std::nullopt);
}

TEST(ColourTags, OwnOwnerWinsWhereverItStands) {
  test::TempDir dir;
  const fs::path file = dir / "a.mp3";
  // The legacy frame stands first with four payload bytes and the own frame second with three, so
  // file order alone must not decide which one is read.
  make_audio_file(file, "mp3",
                  {"-metadata", priv("ch.pendrawick.quorvalen.colour", "\\x01\\x02\\x03\\x04"), "-metadata",
                   priv("ch.pendrawick.colour", "\\x0a\\x0b\\x0c")});
  EXPECT_EQ(read_colour(file), "#0a0b0c");
}

TEST(ColourTags, VorbisCommentReplacesAnyCaseOfTheKey) {
  test::TempDir dir;
  const fs::path file = dir / "a.flac";
  make_audio_file(file, "flac");
  // Two keys that differ only in case, with different colours: the read takes the first, and the
  // write has to remove both.
  ASSERT_TRUE(test::run_program({"metaflac", "--set-tag=Colour=rgb(1,2,3)", "--set-tag=colour=RGB(4,5,6)", file.string()}));
  EXPECT_EQ(read_colour(file), "#010203");
  ASSERT_TRUE(write_colour(file, "#FF8000"));
  const std::string tags = program_output({"metaflac", "--export-tags-to=-", file.string()});
  EXPECT_NE(tags.find("COLOUR=RGB(255,128,0)\n"), std::string::npos) << tags;
  // Lowering the text first lets the count catch a leftover key in any case.
  EXPECT_EQ(count_of(ascii_lowered(tags), "colour="), 1u) << tags;
}

TEST(ColourTags, Mp4CommentCarriesTheFragment) {
  test::TempDir dir;
  const fs::path file = dir / "a.m4a";
  make_audio_file(file, "m4a", {"-metadata", "comment=Great jingle"});
  auto comment = [&] {
    const std::string tags = probe_tags(file);
    const auto at = tags.find("tag:comment=");
    // The marker keeps a missing comment distinct from one that is present but empty.
    if (at == std::string::npos) return std::string("(none)");
    // 12 is the length of "tag:comment=", so the value runs from there to the end of its line.
    return tags.substr(at + 12, tags.find('\n', at) - at - 12);
  };
  ASSERT_TRUE(write_colour(file, "#ff8000"));
  EXPECT_EQ(comment(), "Great jingle Colour: RGB(255,128,0)");
  // A second write swaps the fragment at the end and leaves the user's own text in front of it
  // untouched.
  ASSERT_TRUE(write_colour(file, "#000000"));
  EXPECT_EQ(comment(), "Great jingle Colour: RGB(0,0,0)");
  EXPECT_EQ(read_colour(file), "#000000");
  ASSERT_TRUE(write_colour(file, std::nullopt));
  EXPECT_EQ(comment(), "Great jingle");

  const fs::path only = dir / "b.m4a";
  make_audio_file(only, "m4a");
  ASSERT_TRUE(write_colour(only, "#010203"));
  ASSERT_TRUE(write_colour(only, std::nullopt));
  // When the fragment was the whole comment, clearing it removes the comment itself instead of
  // leaving an empty one.
  EXPECT_EQ(probe_tags(only).find("tag:comment="), std::string::npos);

  // The fragment may stand in the middle of other text and may have spaces after its commas. The
  // function name is accepted as rgb or RGB, but not in mixed case.
  for (const auto& [text, colour] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"a colour: rgb(1,2,3) b", "#010203"}, {"COLOUR: RGB(1, 2, 3)", "#010203"}, {"Colour: Rgb(1,2,3)", std::nullopt}}) {
    const fs::path m4a = dir / "c.m4a";
    make_audio_file(m4a, "m4a", {"-metadata", "comment=" + text});
    EXPECT_EQ(read_colour(m4a), colour) << text;
  }
}

// A PCM WAV file with a bext chunk whose coding history is `history`.
void write_bext_wav(const fs::path& file, const std::string& history) {
  test::write_wav(file, test::WavFormat{48000, 2, test::WavSample::i16}, test::sine_wave(4800, 2, 440, 48000));
  std::string bytes = read_text(file);
  // The coding history follows 602 bytes of fixed fields in a bext chunk; all of them stay zero
  // here.
  std::string data(602, '\0');
  data += history;
  // RIFF chunks start on even offsets. The pad byte is added before the size is taken, so it
  // counts as chunk data: a history of 37 bytes makes 639, stored as 640, and the reader must not
  // return that trailing zero.
  if (data.size() % 2) data.push_back('\0');
  std::string chunk = "bext";
  const auto size = static_cast<std::uint32_t>(data.size());
  // Chunk sizes are little-endian, so 640 becomes the bytes 80 02 00 00.
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  chunk += data;
  // Offset 12 is just behind "RIFF", the size field and "WAVE", which puts bext ahead of the
  // chunks already there.
  bytes.insert(12, chunk);
  // The RIFF size leaves out its own first 8 bytes and must be computed after the insertion, or it
  // would miss the new chunk.
  const auto riff = static_cast<std::uint32_t>(bytes.size() - 8);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
  test::write_text(file, bytes);
}

TEST(ColourTags, WavBextFragmentIsReadThenBlanked) {
  test::TempDir dir;
  const fs::path file = dir / "a.wav";
  write_bext_wav(file, "A=PCM,F=48000; colour: rgb(0,128,255)");
  const std::string md5 = audio_md5(file);
  EXPECT_EQ(read_bext_history(file), "A=PCM,F=48000; colour: rgb(0,128,255)");
  EXPECT_EQ(read_colour(file), "#0080ff");

  ASSERT_TRUE(write_colour(file, "#112233"));
  // The 24 spaces cover "; colour: rgb(0,128,255)" with its separator. Blanking in place keeps the
  // history's length, so nothing behind it has to move.
  EXPECT_EQ(read_bext_history(file), "A=PCM,F=48000" + std::string(24, ' '));
  // The history no longer holds a colour at this point, so the new one is read from elsewhere in
  // the file.
  EXPECT_EQ(read_colour(file), "#112233");
  ASSERT_TRUE(write_colour(file, std::nullopt));
  EXPECT_EQ(read_colour(file), std::nullopt);
  EXPECT_EQ(audio_md5(file), md5);

  // Invalid UTF-8 before the fragment: the blanking stays on its own bytes.
  const fs::path odd = dir / "odd.wav";
  write_bext_wav(odd, "A=\xFF\xFE; colour: rgb(1,2,3) tail");
  EXPECT_EQ(read_colour(odd), "#010203");
  ASSERT_TRUE(write_colour(odd, std::nullopt));
  const std::string raw = read_text(odd);
  // The 20 spaces match "; colour: rgb(1,2,3)". If offsets came from a decoded copy in which each
  // bad byte had grown to a three-byte replacement character, the blanks would land four bytes too
  // late and eat into the tail.
  EXPECT_NE(raw.find("A=\xFF\xFE" + std::string(20, ' ') + " tail"), std::string::npos);
  EXPECT_EQ(read_colour(odd), std::nullopt);
}

TEST(ColourTags, UnreadableId3TagIsReplacedAfterAWarning) {
  test::TempDir dir;
  const fs::path file = dir / "a.mp3";
  make_audio_file(file, "mp3", {"-metadata", "title=Old"});
  const std::string md5 = audio_md5(file);
  std::string bytes = read_text(file);
  // Byte 10 follows the ten-byte ID3v2 header. Replacing four bytes with four leaves the tag size
  // and the audio position valid, so only the frame parsing fails.
  bytes.replace(10, 4, "t!t2");  // the first frame id is no frame id
  test::write_text(file, bytes);

  core::LogCapture log;
  ASSERT_TRUE(write_colour(file, "#abcdef"));
  EXPECT_TRUE(log.contains(spdlog::level::warn, "keltro_audio::decode",
                           "write_colour: " + file.string() +
                               " had an unreadable existing tag (invalid frame id at byte 10), starting fresh"));
  auto tag = read_id3_tag(file);
  ASSERT_TRUE(tag);
  // Starting fresh drops the old title as well: the colour frame is the only one left.
  ASSERT_EQ(tag->frames.size(), 1u);
  EXPECT_EQ(tag->frames[0].id(), "PRIV");
  EXPECT_EQ(read_colour(file), "#abcdef");
  EXPECT_EQ(audio_md5(file), md5);
}

TEST(ColourTags, ContentDecidesNotTheName) {
  test::TempDir dir;
  const fs::path flac_named_mp3 = dir / "really-flac.mp3";
  make_audio_file(dir / "x.flac", "flac");
  fs::rename(dir / "x.flac", flac_named_mp3);
  const std::string md5 = audio_md5(flac_named_mp3);
  ASSERT_TRUE(write_colour(flac_named_mp3, "#010203"));
  // An ID3 tag put in front because of the file name would have pushed this marker away from the
  // start.
  EXPECT_EQ(read_text(flac_named_mp3).substr(0, 4), "fLaC");
  EXPECT_NE(program_output({"metaflac", "--export-tags-to=-", flac_named_mp3.string()}).find("COLOUR=RGB(1,2,3)"),
            std::string::npos);
  EXPECT_EQ(audio_md5(flac_named_mp3), md5);

  // Unknown content gets its tag in front, the rest of the bytes kept.
  const fs::path unknown = dir / "notes.mp3";
  test::write_text(unknown, "just some text, not audio at all");
  ASSERT_TRUE(write_colour(unknown, "#0a0b0c"));
  EXPECT_EQ(read_colour(unknown), "#0a0b0c");
  const std::string raw = read_text(unknown);
  EXPECT_EQ(raw.substr(0, 3), "ID3");
  EXPECT_TRUE(raw.ends_with("just some text, not audio at all"));
  ASSERT_TRUE(write_colour(unknown, std::nullopt));
  // With its only frame gone the tag goes too, which gives back the original bytes exactly.
  EXPECT_EQ(read_text(unknown), "just some text, not audio at all");
}

TEST(ColourTags, DamagedFilesGiveTheirErrorAndStayUnchanged) {
  test::TempDir dir;
  for (const auto& [ending, kind] : std::vector<std::pair<std::string, std::string>>{{"flac", "FLAC"}, {"m4a", "MP4"}}) {
    const fs::path whole = dir / ("whole." + ending);
    make_audio_file(whole, ending);
    const fs::path cut = dir / ("cut." + ending);
    test::write_text(cut, read_text(whole).substr(0, 3000));
    EXPECT_EQ(write_colour(cut, "#ff8000").error(), cut.string() + ": not a readable " + kind + " file");
    EXPECT_EQ(read_colour(cut), std::nullopt);
    EXPECT_EQ(read_text(cut), read_text(whole).substr(0, 3000));
  }
  // An ID3v2 tag longer than its file is unreadable: a fresh tag goes in
  // front and every old byte stays behind it.
  const fs::path mp3 = dir / "cut.mp3";
  // The explicit length keeps the zero bytes inside the literal. The size field holds seven bits a
  // byte, so 7f 7f means 127 * 128 + 127 = 16383; with the ten-byte header that is the 16393 in
  // the warning, against 14 bytes present.
  const std::string cut_tag = std::string("ID3\x03\0\0\0\0\x7f\x7f", 10) + "TIT2";
  test::write_text(mp3, cut_tag);
  core::LogCapture log;
  ASSERT_TRUE(write_colour(mp3, "#010101"));
  EXPECT_EQ(log.count("write_colour: " + mp3.string() +
                      " had an unreadable existing tag (truncated ID3v2 tag (14 of 16393 bytes)), starting fresh"),
            1u);
  EXPECT_TRUE(read_text(mp3).ends_with(cut_tag));
  EXPECT_EQ(read_colour(mp3), "#010101");
  // The full listing also proves that neither the failed nor the successful writes left a
  // temporary file behind.
  EXPECT_EQ(test::folder_entries(dir.path()),
            (std::vector<std::string>{"cut.flac", "cut.m4a", "cut.mp3", "whole.flac", "whole.m4a"}));
}

}  // namespace
}  // namespace keltro::audio
