#pragma once
// Glue between the tag library and this program (internal to keltro_audio):
// text and byte conversions, a file over an already open descriptor, and a
// bare file object for tag bytes held in memory or for content the tag
// library has no class for.

#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace keltro::audio {

inline TagLib::String to_taglib_string(std::string_view text) {
  return TagLib::String(std::string(text), TagLib::String::UTF8);
}

inline std::string from_taglib_string(const TagLib::String& text) { return text.to8Bit(true); }

inline TagLib::ByteVector to_byte_vector(std::string_view bytes) {
  return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

inline std::string from_byte_vector(const TagLib::ByteVector& bytes) { return std::string(bytes.data(), bytes.size()); }

// A stream over a duplicate of `fd` (the stream closes the duplicate).
core::Result<std::unique_ptr<TagLib::FileStream>> stream_over(int fd, bool read_only);

// A file object with no format of its own: used to parse tag bytes in memory
// and to insert bytes into a stream.
class BareFile : public TagLib::File {
 public:
  explicit BareFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

}  // namespace keltro::audio
