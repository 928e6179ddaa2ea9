#pragma once
// The general tag of MP4 and Vorbis-comment files (FLAC, Ogg Vorbis, Opus,
// Speex, Ogg FLAC) as a value: its items and its pictures, read from a file
// and saved into it again through the staging copy.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/result.h"

namespace keltro::audio {

enum class StandardKey { Title, Artist, Comment };

// A value of a kind other than text (an MP4 number, flag or data item), kept
// as read so that saving writes it back unchanged.
class NativeItemValue;

struct TagItem {
  std::string key;                 // the format's own key: "TITLE", "COLOUR", "\u00a9nam", "----:mean:name"
  std::vector<std::string> text;   // the text values
  std::shared_ptr<const NativeItemValue> native;  // set for items read from an MP4 file

  bool is_text() const;
};

struct TagPicture {
  int picture_type = 3;  // front cover
  std::optional<std::string> mime_type;
  std::optional<std::string> description;
  std::string data;
};

class GeneralTag {
 public:
  enum class Kind { Mp4, VorbisComments };

  explicit GeneralTag(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }

  // The format's key for a standard item.
  std::string key_of(StandardKey key) const;
  // The first text value of the standard item.
  std::optional<std::string> get(StandardKey key) const;
  // Sets the standard item to one text value, in place of all its values.
  void set(StandardKey key, std::string_view value);
  void remove(StandardKey key);
  // Adds an item with a free-form key and one text value.
  void add_free_form(std::string_view key, std::string_view value);

  std::vector<TagItem> items;
  std::vector<TagPicture> pictures;

 private:
  Kind kind_;
};

// The general tag of the file (a new empty one when it has none yet). Errors
// read "{path}: {cause}".
core::Result<GeneralTag> read_tag_file(const std::filesystem::path& path);

// Whether a tag read back from the written copy holds the value written.
using GeneralTagCheck = std::function<bool(const GeneralTag& written)>;

// Saves `tag` as the file's whole tag (items and pictures) through the
// staging copy, which must read back and pass `holds_value` before it
// replaces the file; the errors of the staged save, naming `label`.
core::Status save_tag_staged(const std::filesystem::path& path, const GeneralTag& tag, std::string_view label,
                             const GeneralTagCheck& holds_value);

// The MIME type of a picture as the tag names it: one of "image/png",
// "image/jpeg", "image/tiff", "image/bmp" and "image/gif" when it is one of
// these, another text as stored, "image/jpeg" when it names none.
std::string picture_mime_type(const TagPicture& picture);

}  // namespace keltro::audio
