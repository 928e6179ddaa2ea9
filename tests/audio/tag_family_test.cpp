// Tag families decided from a file's first bytes, whatever its name.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "audio/tags/tag_family.h"
#include "support/temp_dir.h"

namespace keltro::audio {
namespace {

using namespace std::string_view_literals;

TEST(TagFamily, DecidedByContent) {
  const std::string id3_then = std::string("ID3\x04\0\0\0\0\0\x04"sv) + "pad!";
  struct Case {
    std::string name;
    std::string content;
    Case(std::string n, std::string_view c, TagFamily f) : name(std::move(n)), content(c), family(f) {}
    TagFamily family;
  };
  const Case cases[] = {
      {"flac.mp3", "fLaC\0\0\0\x22xxxxxxxx"sv, TagFamily::VorbisComments},
      {"ogg.wav", "OggS\0\x02xxxxxxxxxx"sv, TagFamily::VorbisComments},
      {"wave.m4a", "RIFF\x24\0\0\0WAVEfmt "sv, TagFamily::Id3},
      {"riff-other", "RIFF\x24\0\0\0AVI LIST"sv, TagFamily::Id3},
      {"riff-ftyp", "RIFFftypM4A xxxx"sv, TagFamily::Mp4},
      {"aiff", "FORM\0\0\0\x24" "AIFFCOMM"sv, TagFamily::Id3},
      {"m4a.flac", "\0\0\0\x20" "ftypM4A \0\0\0\0"sv, TagFamily::Mp4},
      {"id3-flac", id3_then + std::string("fLaC\0\0\0\x22xxxx"sv), TagFamily::VorbisComments},
      {"id3-mp3", id3_then + std::string("\xFF\xFB\x90\x64xxxxxxxxxx"sv), TagFamily::Id3},
      {"id3-ftyp", id3_then + std::string("\0\0\0\x20" "ftypM4A xxxx"sv), TagFamily::Mp4},
      // A version 4 tag with a footer: the footer is skipped too.
      {"id3-footer-flac", "ID3\x04\0\x10\0\0\0\x04pad!3DI\x04\0\x10\0\0\0\x04" "fLaC\0\0\0\x22xxxx"sv,
       TagFamily::VorbisComments},
      // Only versions 2.2 to 2.4 are tags: anything else is not skipped.
      {"id3-v5-flac", "ID3\x05\0\0\0\0\0\x04pad!fLaC\0\0\0\x22xxxx"sv, TagFamily::Id3},
      // A size byte with its high bit set is no synchsafe size: not skipped.
      {"id3-bad-size", "ID3\x04\0\0\0\0\0\x84pad!fLaC\0\0\0\x22xxxxxxxx"sv, TagFamily::Id3},
      {"id3-short-after", id3_then + std::string("fLaC"sv), TagFamily::Id3},
      {"eleven", "fLaC\0\0\0\x22xxx"sv, TagFamily::Id3},
      {"empty", ""sv, TagFamily::Id3},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const auto file = dir / c.name;
    test::write_text(file, c.content);
    EXPECT_EQ(sniff_tag_family(file), c.family) << c.name;
  }
  EXPECT_EQ(sniff_tag_family(dir / "missing.flac"), TagFamily::Id3);
  EXPECT_EQ(sniff_tag_family(dir.path()), TagFamily::Id3);
  // A FIFO nobody writes to never blocks the sniffing.
  ASSERT_EQ(::mkfifo((dir / "pipe.flac").c_str(), 0600), 0);
  EXPECT_EQ(sniff_tag_family(dir / "pipe.flac"), TagFamily::Id3);
}

}  // namespace
}  // namespace keltro::audio
