#pragma once
// The byte structure of ID3v2 tags as far as this program needs it without
// the tag library: the tag header, a structural check of a whole tag, MPEG
// audio frame headers, and which container holds a file's ID3v2 tag.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/result.h"

namespace keltro::audio {

struct Id3v2Header {
  int major = 0;
  int revision = 0;
  unsigned flags = 0;
  std::uint32_t size = 0;  // after the header, without a footer

  // Header, body and footer (version 4 only).
  std::uint64_t total_size() const { return 10 + std::uint64_t{size} + ((major == 4 && (flags & 0x10)) ? 10 : 0); }
};

// The header at the start of `bytes`: "ID3", version 2.2 to 2.4 (revision
// not 0xFF) and a synchsafe size. Nothing when these do not hold.
std::optional<Id3v2Header> parse_id3v2_header(std::string_view bytes);

// Checks that a whole tag (header included) can be parsed: it is complete,
// its extended header and frames lie inside it with valid frame ids, and
// what follows the frames is padding. The error says what is wrong.
core::Status check_id3v2_tag(std::string_view tag);

// Whether four bytes form a valid MPEG audio frame header.
bool is_mpeg_frame_header(std::string_view bytes);

// The length in bytes of the MPEG audio frame whose valid header starts
// `bytes`.
std::uint32_t mpeg_frame_length(std::string_view bytes);

// Where the ID3v2 tag of content without a container (MP3 and the like)
// starts, found the way the tag library finds it: at byte 0, or at the first
// "ID3" before the first MPEG audio frame that is followed by another one
// (some files carry a few bytes before their tag). Nothing when there is no
// tag or the header there is not valid. Looks at the first MiB only.
std::optional<std::uint64_t> find_leading_id3v2(int fd);

// Where the ID3v2 tag of a file lives.
enum class Id3Container {
  Wav,    // an "ID3 " chunk of a RIFF/WAVE file
  Aiff,   // an "ID3 " chunk of an IFF ("FORM") file
  Mpeg,   // at the start of MPEG audio (MP3, MP2)
  Plain,  // at the start of any other content
};

// Decides from the first 12 bytes, and for other content from the bytes
// after a leading tag, whether MPEG audio follows.
Id3Container id3_container_of(int fd);

}  // namespace keltro::audio
