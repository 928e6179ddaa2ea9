#pragma once
// The kind of tag an audio file carries, decided from its first bytes (never
// from its name).

#include <filesystem>
#include <string_view>

namespace keltro::audio {

enum class TagFamily {
  Id3,             // MP3, WAV, AIFF and anything not recognised otherwise
  Mp4,             // MP4 family ("ftyp" box at byte 4): the MP4 item list
  VorbisComments,  // FLAC and Ogg
};

// Never fails: every problem gives Id3. A leading ID3v2 tag is skipped and
// the bytes after it decide.
TagFamily sniff_tag_family(const std::filesystem::path& path);

// The tests on the first 12 bytes of a file (or of what follows its leading
// ID3v2 tag); Id3 when none of them matches.
TagFamily family_of_head(std::string_view head12);

}  // namespace keltro::audio
