/*
 * Sends the tag, artwork and colour commands to a running host and checks both its answers and the
 * files left on disk. A test makes its audio in a fresh folder, sends a command as JSON, and reads
 * a write back with the matching read command. Successful answers are compared through value,
 * refusals through error or the whole answer. Absent data answers null, which the tests keep apart
 * from a refusal.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/host/host_fixture.h"
#include "support/audio_tools.h"
#include "support/temp_dir.h"

namespace keltro::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class TagCommands : public test::HostFixture {
 protected:
  // Holds just what a test puts there and what the commands leave behind, so a full listing of the
  // folder shows a stray temporary file.
  keltro::test::TempDir files;
};

TEST_F(TagCommands, ProbeAndTitleArtistWrites) {
  const fs::path mp3 = files / "jingle.mp3";
  keltro::test::make_audio_file(mp3, "mp3", {"-metadata", "title=Morning Show"});
  // Sent and read as raw text, because parsed JSON would hide the order of the keys: durationMs,
  // title, artist. The absent artist must be there as null, not left out.
  host.send(json{{"id", "raw"}, {"cmd", "probe_audio_file"}, {"args", {{"path", mp3.string()}}}}.dump());
  const std::string raw = host.read_line().value_or("");
  EXPECT_TRUE(raw.starts_with(R"({"id":"raw","ok":true,"value":{"durationMs":)")) << raw;
  EXPECT_TRUE(raw.ends_with(R"(,"title":"Morning Show","artist":null}})")) << raw;
  json probed = value("probe_audio_file", {{"path", mp3.string()}});
  // The file lasts about a second; the 60 ms of slack leave room for the padding that MP3 encoding
  // adds.
  EXPECT_NEAR(probed["durationMs"].get<double>(), 1000, 60);
  EXPECT_EQ(probed["title"], "Morning Show");
  EXPECT_EQ(probed["artist"], nullptr);

  // One call changes both tags: a title of two spaces counts as blank and removes "Morning Show",
  // while the artist is set.
  EXPECT_EQ(value("write_audio_tags", {{"path", mp3.string()}, {"title", "  "}, {"artist", "Station Voice"}}), nullptr);
  probed = value("probe_audio_file", {{"path", mp3.string()}});
  EXPECT_EQ(probed["title"], nullptr);
  EXPECT_EQ(probed["artist"], "Station Voice");
  EXPECT_EQ(keltro::test::folder_entries(files.path()), std::vector<std::string>{"jingle.mp3"});
}

// Opening a FIFO that has no writer blocks a plain read, so a command that opened the path without
// looking at its kind first would never answer.
TEST_F(TagCommands, FilesThatAreNotAudioAreRefusedWithoutHanging) {
  ::mkfifo((files / "fifo.mp3").c_str(), 0600);
  fs::create_directories(files / "folder.mp3");
  keltro::test::write_text(files / "notes.mp3", "just some text, not audio");
  // The same four paths give an error from the probe but null from the artwork and colour readers.
  for (const std::string name : {"missing.mp3", "fifo.mp3", "folder.mp3", "notes.mp3"}) {
    const std::string path = (files / name).string();
    EXPECT_NE(error("probe_audio_file", {{"path", path}}), "") << name;
    EXPECT_EQ(value("read_artwork", {{"path", path}}), nullptr) << name;
    EXPECT_EQ(value("read_colour", {{"path", path}}), nullptr) << name;
  }
  // The text file is left out here: these refusals are checked for paths that lead to no regular
  // file.
  for (const std::string name : {"missing.mp3", "fifo.mp3", "folder.mp3"}) {
    const std::string path = (files / name).string();
    EXPECT_NE(error("write_audio_tags", {{"path", path}, {"title", "t"}, {"artist", "a"}}), "") << name;
    EXPECT_NE(error("write_colour", {{"path", path}, {"colour", "#010203"}}), "") << name;
  }
  // A refused write creates nothing: missing.mp3 is still missing, and no temporary file lies
  // beside the others.
  EXPECT_EQ(keltro::test::folder_entries(files.path()),
            (std::vector<std::string>{"fifo.mp3", "folder.mp3", "notes.mp3"}));
}

TEST_F(TagCommands, ArtworkIsReadAsADataUrlAndOnlyImagesAreWritten) {
  const fs::path flac = files / "bed.flac";
  keltro::test::make_audio_file(flac, "flac");
  EXPECT_EQ(value("read_artwork", {{"path", flac.string()}}), nullptr);

  const fs::path png = files / "cover.png";
  keltro::test::make_image_file(png);
  EXPECT_EQ(value("write_artwork", {{"path", flac.string()}, {"imagePath", png.string()}}), nullptr);
  const std::string url = value("read_artwork", {{"path", flac.string()}});
  // The base64 text is how the PNG signature reads when encoded, so this checks the picture's
  // bytes as well as the type named in the URL.
  EXPECT_TRUE(url.starts_with("data:image/png;base64,iVBORw0KGgo")) << url.substr(0, 40);

  const std::string before = keltro::test::read_text(flac);
  keltro::test::write_text(files / "cover.txt", "no picture here");
  EXPECT_EQ(error("write_artwork", {{"path", flac.string()}, {"imagePath", (files / "cover.txt").string()}}),
            (files / "cover.txt").string() + ": not a recognized image (expected JPEG, PNG, GIF or WebP)");
  // A refused image leaves the audio byte for byte as it was. Comparing inside EXPECT_TRUE keeps a
  // failure from printing two binary files.
  EXPECT_TRUE(keltro::test::read_text(flac) == before);
  EXPECT_EQ(answer("write_artwork", {{"path", flac.string()}})["error"],
            "invalid args `imagePath` for command `write_artwork`: command write_artwork missing required key "
            "imagePath");
}

TEST_F(TagCommands, ColoursAreWrittenRemovedAndRefusedWhenMalformed) {
  const fs::path mp3 = files / "liner.mp3";
  keltro::test::make_audio_file(mp3, "mp3");
  EXPECT_EQ(value("read_colour", {{"path", mp3.string()}}), nullptr);
  // The # may be missing and capitals are accepted, but reading gives one form: A1B2C3 comes back
  // as #a1b2c3.
  EXPECT_EQ(value("write_colour", {{"path", mp3.string()}, {"colour", "A1B2C3"}}), nullptr);
  EXPECT_EQ(value("read_colour", {{"path", mp3.string()}}), "#a1b2c3");

  const std::string before = keltro::test::read_text(mp3);
  // Five digits are refused as a colour, with the text as it was given; a number is refused as an
  // invalid argument.
  EXPECT_EQ(error("write_colour", {{"path", mp3.string()}, {"colour", "#12345"}}), "#12345: not a #rrggbb colour");
  EXPECT_TRUE(error("write_colour", {{"path", mp3.string()}, {"colour", 7}})
                  .starts_with("invalid args `colour` for command `write_colour`: "));
  EXPECT_EQ(keltro::test::read_text(mp3), before);

  EXPECT_EQ(value("write_colour", {{"path", mp3.string()}}), nullptr);  // no key: removed, as with null
  EXPECT_EQ(value("read_colour", {{"path", mp3.string()}}), nullptr);
  // A colour is set again first, so that the write with null has something to remove and the last
  // read proves it.
  EXPECT_EQ(value("write_colour", {{"path", mp3.string()}, {"colour", "#0a0b0c"}}), nullptr);
  EXPECT_EQ(value("write_colour", {{"path", mp3.string()}, {"colour", nullptr}}), nullptr);
  EXPECT_EQ(value("read_colour", {{"path", mp3.string()}}), nullptr);
}

}  // namespace
}  // namespace keltro::app
