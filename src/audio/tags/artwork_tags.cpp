/*
 * Reads and writes cover pictures, titles and artists through one of two routes chosen by
 * sniff_tag_family: files of the Id3 family are edited frame by frame, others go through a
 * GeneralTag. A write takes the file's lock, loads the present tag, changes just the entries
 * concerned and hands the whole tag to a staged save. Each save brings a check that looks for the
 * new values in the tag as written. Reading turns every failure into an empty result, while
 * writing reports failures as a status.
 */
#include "audio/tags/artwork_tags.h"

#include <cerrno>

#include "audio/tags/positioned_io.h"
#include "core/settings/file_io.h"
#include "audio/tags/general_tag.h"
#include "audio/tags/id3_tag.h"
#include "audio/tags/image_type.h"
#include "audio/tags/staged_save.h"
#include "audio/tags/tag_family.h"
#include "core/platform/base64.h"
#include "core/platform/unicode.h"

namespace keltro::audio {
namespace {

namespace fs = std::filesystem;

// The whole image file; errors read "{image}: {cause}".
core::Result<std::string> read_image(const fs::path& image_path) {
  auto bytes = core::read_regular_file(image_path, max_artwork_bytes);
  if (bytes) return std::move(*bytes);
  // EFBIG gets its own message because the plain system description would not tell the user the
  // size limit.
  if (bytes.error().error == EFBIG) {
    return core::fail("{}: image too large (at most {} bytes)", image_path.string(), max_artwork_bytes);
  }
  return core::fail("{}: {}", image_path.string(), bytes.error().description);
}

// Returns a pointer into the given vector, so the result is valid just as long as that vector
// lives and is not changed. Null means the vector is empty.
template <class Picture>
const Picture* front_or_first(const std::vector<Picture>& pictures, int (*type_of)(const Picture&)) {
  for (const auto& picture : pictures) {
    if (type_of(picture) == front_cover_picture) return &picture;
  }
  return pictures.empty() ? nullptr : &pictures.front();
}

bool is_blank(std::string_view text) { return core::trim_white_space(text).empty(); }

// What a title or artist write leaves in the file: the text as given, or
// nothing for a blank one.
std::optional<std::string> stored_value(std::string_view text) {
  if (is_blank(text)) return std::nullopt;
  // Text that is not blank keeps its outer spaces: " A " is expected back as " A ", not "A".
  return std::string(text);
}

}  // namespace

std::optional<Artwork> read_artwork(const fs::path& path) {
  try {
    if (sniff_tag_family(path) != TagFamily::Id3) {
      auto tag = read_tag_file(path);
      if (!tag) return std::nullopt;
      const TagPicture* picture =
          front_or_first<TagPicture>(tag->pictures, [](const TagPicture& p) { return p.picture_type; });
      if (picture == nullptr) return std::nullopt;
      return Artwork{picture_mime_type(*picture), core::base64_encode(picture->data)};
    }
    auto tag = read_id3_tag(path);
    if (!tag) return std::nullopt;
    // Decoded pictures need a home of their own, since front_or_first returns a pointer into this
    // vector. Frames whose picture cannot be decoded are left out, so a damaged one does not hide
    // a later good one.
    std::vector<Id3Picture> pictures;
    for (const Id3Frame& frame : tag->frames) {
      if (frame.id() != "APIC") continue;
      if (auto picture = frame.picture()) pictures.push_back(std::move(*picture));
    }
    const Id3Picture* picture =
        front_or_first<Id3Picture>(pictures, [](const Id3Picture& p) { return p.picture_type; });
    if (picture == nullptr) return std::nullopt;
    return Artwork{picture->mime_type, core::base64_encode(picture->data)};
  } catch (...) {
    return std::nullopt;
  }
}

core::Status write_artwork(const fs::path& path, const fs::path& image_path) {
  auto image = read_image(image_path);
  if (!image) return core::fail(image.error());
  // Content goes before the name, so PNG data in a file called cover.jpg is stored as image/png.
  auto mime = image_mime_by_content(*image);
  if (!mime) mime = image_mime_by_ending(image_path.string());
  if (!mime) {
    return core::fail("{}: not a recognized image (expected JPEG, PNG, GIF or WebP)", image_path.string());
  }
  // Taken before the tag is read and held until return, so that loading, editing and saving happen
  // under one lock. Image problems have already been reported by then.
  FileWriteLock serialise(path);
  try {
    if (sniff_tag_family(path) != TagFamily::Id3) {
      auto tag = read_tag_file(path);
      if (!tag) return core::fail(tag.error());
      tag->pictures.clear();
      tag->pictures.push_back(TagPicture{front_cover_picture, *mime, std::nullopt, *image});
      return save_tag_staged(path, *tag, "artwork", [&](const GeneralTag& written) {
        return written.pictures.size() == 1 && written.pictures.front().data == *image;
      });
    }
    Id3Tag tag = start_id3_edit(path, "write_artwork");
    // The first half of the result holds the frames with other ids, so this drops every old
    // picture before the new one is added.
    tag.frames = take_frames_by_id(std::move(tag.frames), "APIC").first;
    tag.add_frame(Id3Frame::make_picture(Id3Picture{*mime, front_cover_picture, "", *image}));
    return save_id3_staged(path, std::move(tag), "artwork", [&](const Id3Tag& written) {
      std::size_t count = 0;
      bool same = false;
      // Every APIC frame counts, even one that cannot be decoded. The value of same comes from the
      // last one seen, which is enough because the result also demands a count of exactly 1.
      for (const Id3Frame& frame : written.frames) {
        if (frame.id() != "APIC") continue;
        auto picture = frame.picture();
        ++count;
        same = picture && picture->data == *image && picture->mime_type == *mime;
      }
      return count == 1 && same;
    });
  } catch (const std::exception& e) {
    return core::fail("{}: failed to write artwork: {}", path.string(), e.what());
  }
}

core::Status write_audio_tags(const fs::path& path, std::string_view title, std::string_view artist) {
  FileWriteLock serialise(path);
  try {
    if (sniff_tag_family(path) != TagFamily::Id3) {
      auto tag = read_tag_file(path);
      if (!tag) return core::fail(tag.error());
      for (auto [key, value] : {std::pair{StandardKey::Title, title}, std::pair{StandardKey::Artist, artist}}) {
        if (is_blank(value)) {
          tag->remove(key);
        } else {
          tag->set(key, value);
        }
      }
      return save_tag_staged(path, *tag, "tags", [&](const GeneralTag& written) {
        // Both sides are optionals: for a blank title the check passes only if no title can be
        // read back, not if an empty one is found.
        return written.get(StandardKey::Title) == stored_value(title) &&
               written.get(StandardKey::Artist) == stored_value(artist);
      });
    }
    Id3Tag tag = start_id3_edit(path, "write_audio_tags");
    for (auto [id, value] : {std::pair{"TIT2", title}, std::pair{"TPE1", artist}}) {
      // Old frames go first in either case. A blank value then needs no further step, and any
      // other value ends up in a single frame instead of beside the old one.
      tag.frames = take_frames_by_id(std::move(tag.frames), id).first;
      if (!is_blank(value)) tag.add_frame(Id3Frame::make_text(id, value));
    }
    return save_id3_staged(path, std::move(tag), "tags", [&](const Id3Tag& written) {
      return first_text_frame(written.frames, "TIT2") == stored_value(title) &&
             first_text_frame(written.frames, "TPE1") == stored_value(artist);
    });
  } catch (const std::exception& e) {
    return core::fail("{}: failed to write tags: {}", path.string(), e.what());
  }
}

}  // namespace keltro::audio
