#pragma once
// Glue between the tag library and this program (internal to keltro_audio):
// text and byte conversions, a file over an already open descriptor, and a
// bare file object for tag bytes held in memory or for content the tag
// library has no class for.

#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfile.h>
#include <taglib/tiostream.h>
#include <taglib/tstring.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/result.h"

namespace keltro::audio {

inline TagLib::String to_taglib_string(std::string_view text) {
  return TagLib::String(std::string(text), TagLib::String::UTF8);
}

inline std::string from_taglib_string(const TagLib::String& text) { return text.to8Bit(true); }

inline TagLib::ByteVector to_byte_vector(std::string_view bytes) {
  return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

inline std::string from_byte_vector(const TagLib::ByteVector& bytes) { return std::string(bytes.data(), bytes.size()); }

// The tag library's view of an open file, with positioned reads and writes
// on the descriptor (which it does not own). Unlike the library's own file
// stream it keeps the first read or write failure, so a save that could not
// write every byte is reported instead of published.
class FdStream : public TagLib::IOStream {
 public:
  FdStream(int fd, bool read_only, std::string name);

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector& data) override;
  void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
  void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
  bool readOnly() const override { return read_only_; }
  bool isOpen() const override { return fd_ >= 0; }
  void seek(long offset, Position p = Beginning) override;
  void clear() override {}
  long tell() const override { return position_; }
  long length() override;
  void truncate(long length) override;

  // The first failure, as the system's text.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  bool write_at_offset(std::uint64_t offset, std::string_view bytes);
  bool move_bytes(std::uint64_t from, std::uint64_t to, std::uint64_t count);
  void record(std::string text);

  int fd_;
  bool read_only_;
  std::string name_;
  long position_ = 0;
  std::optional<std::string> failure_;
};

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
