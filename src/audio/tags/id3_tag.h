#pragma once
// ID3v2 tags as values: a list of frames that can be read from any file of
// the Id3 family, edited, and saved into a file through its staging copy
// (as ID3v2.3, an ID3 chunk inside WAV and AIFF files).

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/result.h"

namespace TagLib::ID3v2 {
class Frame;
}

namespace keltro::audio {

// Picture type of the front cover (the ID3v2 numbering, used for every
// family).
inline constexpr int front_cover_picture = 3;

struct Id3PrivateData {
  std::string owner;
  std::string data;
};

struct Id3Picture {
  std::string mime_type;
  int picture_type = front_cover_picture;
  std::string description;
  std::string data;
};

// One frame, owned. Frames of kinds this program does not edit are kept as
// read and written back unchanged.
class Id3Frame {
 public:
  static Id3Frame make_text(std::string_view id, std::string_view text);
  static Id3Frame make_private(std::string_view owner, std::string_view data);
  static Id3Frame make_picture(const Id3Picture& picture);

  explicit Id3Frame(std::unique_ptr<TagLib::ID3v2::Frame> frame);
  ~Id3Frame();
  Id3Frame(Id3Frame&&) noexcept;
  Id3Frame& operator=(Id3Frame&&) noexcept;

  // The four-character frame id ("TIT2", "PRIV", "APIC", ...).
  std::string id() const;
  // The content of a text frame ("TIT2", "TPE1"), values joined by " / ".
  std::optional<std::string> text() const;
  std::optional<Id3PrivateData> private_data() const;
  std::optional<Id3Picture> picture() const;

  // Hands the frame over to a tag of the tag library.
  TagLib::ID3v2::Frame* release();

 private:
  std::unique_ptr<TagLib::ID3v2::Frame> frame_;
};

using Id3Frames = std::vector<Id3Frame>;

struct Id3Tag {
  Id3Frames frames;

  void add_frame(Id3Frame frame) { frames.push_back(std::move(frame)); }
};

// Splits `frames` into (kept, taken): the frames whose id is not `id` and
// those whose id is, each in their former order.
std::pair<Id3Frames, Id3Frames> take_frames_by_id(Id3Frames frames, std::string_view id);

struct Id3ReadError {
  bool no_tag = false;  // the file carries no ID3v2 tag at all
  std::string message;
};

// The ID3v2 tag of a file: the tag at its start, or the first ID3 chunk of a
// WAV or AIFF file. A tag that cannot be parsed is an error.
[[nodiscard]] std::expected<Id3Tag, Id3ReadError> read_id3_tag(const std::filesystem::path& path);

// The tag a writer starts from: the file's tag; an empty one when it has
// none; an empty one after the warning "{writer}: {path} had an unreadable
// existing tag ({error}), starting fresh" when it cannot be read.
Id3Tag start_id3_edit(const std::filesystem::path& path, std::string_view writer);

// Whether a tag read back from the written copy holds the value written.
using Id3TagCheck = std::function<bool(const Id3Tag& written)>;

// Saves `tag` as the file's whole ID3v2 tag through the staging copy (label
// names the write in error texts); the copy must read back and pass
// `holds_value` before it replaces the file.
core::Status save_id3_staged(const std::filesystem::path& path, Id3Tag tag, std::string_view label,
                             const Id3TagCheck& holds_value);

// The text of the first frame with this id, when that frame is text.
std::optional<std::string> first_text_frame(const Id3Frames& frames, std::string_view id);

}  // namespace keltro::audio
