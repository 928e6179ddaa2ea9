/*
 * Moves tags between TagLib's file classes and GeneralTag, a plain copy that callers can edit
 * without an open file. Reading detects the format from the content, opens the matching class on a
 * descriptor and copies items and pictures out. Saving opens the staging copy the same way, makes
 * its tag match the edited one, then reads that copy again and lets the caller's check decide. MP4
 * items also carry their native TagLib value, so that entries nobody edited are written back as
 * they were.
 */
#include "audio/tags/general_tag.h"

#include <fcntl.h>

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <set>

#include "audio/tags/ascii_text.h"
#include "audio/tags/positioned_io.h"
#include "core/settings/file_io.h"
#include "audio/tags/id3_structure.h"
#include "audio/tags/image_type.h"
#include "audio/tags/staged_save.h"
#include "audio/tags/taglib_support.h"

namespace keltro::audio {

// Wraps the TagLib item of an MP4 entry, so values that text cannot express, such as numbers or
// flags, survive a read and save.
class NativeItemValue {
 public:
  explicit NativeItemValue(TagLib::MP4::Item item) : item(std::move(item)) {}
  TagLib::MP4::Item item;
};

namespace {

namespace fs = std::filesystem;

// This key is kept out of the items on reading; covers travel as pictures and are put back under
// it by apply_tag.
constexpr const char* cover_key = "covr";

enum class GeneralFormat { Mp4, Flac, OggVorbis, OggOpus, OggSpeex, OggFlac };

GeneralTag::Kind kind_of(GeneralFormat format) {
  return format == GeneralFormat::Mp4 ? GeneralTag::Kind::Mp4 : GeneralTag::Kind::VorbisComments;
}

// The tag-library class for the content: a leading ID3v2 tag is skipped, and
// an Ogg stream is told apart by its first packet.
core::Result<GeneralFormat> general_format_of(int fd) {
  auto head = read_at(fd, 0, 12);
  if (!head) return core::fail(head.error());
  std::uint64_t start = 0;
  if (auto header = parse_id3v2_header(*head)) {
    // Everything after this is read relative to the end of the leading tag, including the Ogg page
    // below.
    start = header->total_size();
    head = read_at(fd, start, 12);
    if (!head) return core::fail(head.error());
  }
  // The size test is needed because substr throws when its start lies past the end, as it would
  // for fewer than 4 bytes. The comparisons from position 0 cope with short input.
  if (head->size() >= 8 && head->substr(4, 4) == "ftyp") return GeneralFormat::Mp4;
  if (head->substr(0, 4) == "fLaC") return GeneralFormat::Flac;
  if (head->substr(0, 4) != "OggS") return core::fail("not an MP4, FLAC or Ogg file");
  // An Ogg page header has 27 fixed bytes and up to 255 segment sizes; 8 more bytes hold the
  // longest packet marker compared below.
  auto page = read_at(fd, start, 27 + 255 + 8);
  if (!page) return core::fail(page.error());
  if (page->size() < 27) return core::fail("truncated Ogg page");
  // Byte 26 counts the segment sizes that follow, so with one segment the packet starts at 28. The
  // cast keeps counts above 127 from turning negative.
  const std::size_t packet = 27 + static_cast<unsigned char>((*page)[26]);
  std::string_view first = page->size() > packet ? std::string_view(*page).substr(packet) : std::string_view();
  if (first.starts_with("\x01vorbis")) return GeneralFormat::OggVorbis;
  if (first.starts_with("OpusHead")) return GeneralFormat::OggOpus;
  if (first.starts_with("Speex   ")) return GeneralFormat::OggSpeex;
  // The literal is split because a hexadecimal escape takes every hex digit after it and would
  // swallow the "F" of "FLAC".
  if (first.starts_with("\x7F" "FLAC")) return GeneralFormat::OggFlac;
  return core::fail("unsupported Ogg stream (not Vorbis, Opus, Speex or FLAC)");
}

// A file opened with its tag-library class; the file goes before its stream.
struct OpenedFile {
  GeneralFormat format{};
  // Declared before file since members are destroyed in reverse order, and the TagLib file works
  // through a raw pointer to this stream.
  std::unique_ptr<FdStream> stream;
  std::unique_ptr<TagLib::File> file;

  // The casts rely on open_general setting format and file together. The create flag matters only
  // for FLAC, which may have no comment yet; MP4 gives null.
  TagLib::Ogg::XiphComment* xiph(bool create) const {
    switch (format) {
      case GeneralFormat::Flac: return static_cast<TagLib::FLAC::File*>(file.get())->xiphComment(create);
      case GeneralFormat::OggVorbis: return static_cast<TagLib::Ogg::Vorbis::File*>(file.get())->tag();
      case GeneralFormat::OggOpus: return static_cast<TagLib::Ogg::Opus::File*>(file.get())->tag();
      case GeneralFormat::OggSpeex: return static_cast<TagLib::Ogg::Speex::File*>(file.get())->tag();
      case GeneralFormat::OggFlac: return static_cast<TagLib::Ogg::FLAC::File*>(file.get())->tag();
      case GeneralFormat::Mp4: return nullptr;
    }
    return nullptr;
  }
  TagLib::MP4::Tag* mp4() const {
    return format == GeneralFormat::Mp4 ? static_cast<TagLib::MP4::File*>(file.get())->tag() : nullptr;
  }
};

core::Result<OpenedFile> open_general(int fd, bool read_only, const fs::path& path) {
  OpenedFile opened;
  auto format = general_format_of(fd);
  if (!format) return core::fail(format.error());
  opened.format = *format;
  opened.stream = std::make_unique<FdStream>(fd, read_only, path.string());
  TagLib::IOStream* s = opened.stream.get();
  const char* name = "";
  // The false passed to each constructor tells TagLib not to read the audio properties, which tag
  // work does not need.
  switch (opened.format) {
    case GeneralFormat::Mp4:
      opened.file = std::make_unique<TagLib::MP4::File>(s, false);
      name = "MP4";
      break;
    case GeneralFormat::Flac:
      opened.file = std::make_unique<TagLib::FLAC::File>(s, TagLib::ID3v2::FrameFactory::instance(), false);
      name = "FLAC";
      break;
    case GeneralFormat::OggVorbis:
      opened.file = std::make_unique<TagLib::Ogg::Vorbis::File>(s, false);
      name = "Ogg Vorbis";
      break;
    case GeneralFormat::OggOpus:
      opened.file = std::make_unique<TagLib::Ogg::Opus::File>(s, false);
      name = "Ogg Opus";
      break;
    case GeneralFormat::OggSpeex:
      opened.file = std::make_unique<TagLib::Ogg::Speex::File>(s, false);
      name = "Ogg Speex";
      break;
    case GeneralFormat::OggFlac:
      opened.file = std::make_unique<TagLib::Ogg::FLAC::File>(s, false);
      name = "Ogg FLAC";
      break;
  }
  // Asked before isValid, so that a read error is reported with its own cause and not as an
  // unreadable format.
  if (opened.stream->failure()) return core::fail(*opened.stream->failure());
  if (!opened.file->isValid()) return core::fail("not a readable {} file", name);
  // FLAC is exempt from the missing-comment test: such a file is still readable, and apply_tag
  // creates the comment when saving.
  if (opened.format == GeneralFormat::Mp4 ? opened.mp4() == nullptr
                                          : (opened.format != GeneralFormat::Flac && opened.xiph(false) == nullptr)) {
    return core::fail("not a readable {} file", name);
  }
  return opened;
}

std::optional<std::string> mp4_cover_mime(const TagLib::MP4::CoverArt& art) {
  switch (art.format()) {
    case TagLib::MP4::CoverArt::JPEG: return "image/jpeg";
    case TagLib::MP4::CoverArt::PNG: return "image/png";
    case TagLib::MP4::CoverArt::BMP: return "image/bmp";
    case TagLib::MP4::CoverArt::GIF: return "image/gif";
    // A cover without a known format mark is identified by its bytes; if that fails too, the type
    // stays empty.
    default: return image_mime_by_content(from_byte_vector(art.data()));
  }
}

TagLib::MP4::CoverArt::Format mp4_cover_format(const std::optional<std::string>& mime) {
  const std::string type = mime.value_or("");
  if (type == "image/jpeg") return TagLib::MP4::CoverArt::JPEG;
  if (type == "image/png") return TagLib::MP4::CoverArt::PNG;
  if (type == "image/bmp") return TagLib::MP4::CoverArt::BMP;
  if (type == "image/gif") return TagLib::MP4::CoverArt::GIF;
  // Types without a constant here, such as image/webp, are stored as Unknown, and mp4_cover_mime
  // then goes by their content on the next read.
  return TagLib::MP4::CoverArt::Unknown;
}

std::vector<std::string> to_strings(const TagLib::StringList& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(from_taglib_string(s));
  return out;
}

TagLib::StringList to_string_list(const std::vector<std::string>& values) {
  TagLib::StringList out;
  for (const auto& v : values) out.append(to_taglib_string(v));
  return out;
}

TagPicture from_flac_picture(const TagLib::FLAC::Picture& picture) {
  return TagPicture{static_cast<int>(picture.type()), from_taglib_string(picture.mimeType()),
                    from_taglib_string(picture.description()), from_byte_vector(picture.data())};
}

// The caller gets a raw pointer that must be passed to a TagLib addPicture, which takes ownership
// of it.
TagLib::FLAC::Picture* to_flac_picture(const TagPicture& picture) {
  auto* out = new TagLib::FLAC::Picture();
  out->setType(static_cast<TagLib::FLAC::Picture::Type>(picture.picture_type));
  out->setMimeType(to_taglib_string(picture.mime_type.value_or("")));
  out->setDescription(to_taglib_string(picture.description.value_or("")));
  out->setData(to_byte_vector(picture.data));
  return out;
}

GeneralTag copy_tag(const OpenedFile& opened) {
  GeneralTag tag(kind_of(opened.format));
  if (auto* mp4 = opened.mp4()) {
    for (const auto& [key, item] : mp4->itemMap()) {
      if (key == cover_key) {
        for (const auto& art : item.toCoverArtList()) {
          // MP4 covers carry no picture type or description, so each one enters with type 3 and
          // keeps its order.
          tag.pictures.push_back(TagPicture{3, mp4_cover_mime(art), std::nullopt, from_byte_vector(art.data())});
        }
        continue;
      }
      // For items that are not text the string list may be empty; the native value is what
      // preserves them.
      tag.items.push_back(TagItem{from_taglib_string(key), to_strings(item.toStringList()),
                                  std::make_shared<const NativeItemValue>(item)});
    }
    return tag;
  }
  if (auto* xiph = opened.xiph(false)) {
    for (const auto& [key, values] : xiph->fieldListMap()) {
      tag.items.push_back(TagItem{from_taglib_string(key), to_strings(values), nullptr});
    }
    for (const auto* picture : xiph->pictureList()) tag.pictures.push_back(from_flac_picture(*picture));
  }
  // A FLAC file can hold pictures in its comment and in separate blocks, so both lists are
  // gathered, the comment's first.
  if (opened.format == GeneralFormat::Flac) {
    for (const auto* picture : static_cast<TagLib::FLAC::File*>(opened.file.get())->pictureList()) {
      tag.pictures.push_back(from_flac_picture(*picture));
    }
  }
  return tag;
}

core::Status apply_tag(const OpenedFile& opened, const GeneralTag& tag) {
  // The two kinds use different keys and value types, so a tag read from one cannot be written to
  // the other.
  if (kind_of(opened.format) != tag.kind()) return core::fail("the tag does not fit this kind of file");
  if (auto* mp4 = opened.mp4()) {
    std::set<std::string> keep;
    for (const auto& item : tag.items) keep.insert(item.key);
    // removeItem changes the tag's own map, so the loop runs over a copy.
    const TagLib::MP4::ItemMap old = mp4->itemMap();
    for (const auto& [key, item] : old) {
      if (!keep.contains(from_taglib_string(key))) mp4->removeItem(key);
    }
    for (const auto& item : tag.items) {
      // A native value takes precedence over the text, so a change to text alone would be lost.
      // GeneralTag::set therefore replaces the item with one that has no native value.
      mp4->setItem(to_taglib_string(item.key),
                   item.native ? item.native->item : TagLib::MP4::Item(to_string_list(item.text)));
    }
    if (tag.pictures.empty()) {
      mp4->removeItem(cover_key);
    } else {
      TagLib::MP4::CoverArtList covers;
      for (const auto& picture : tag.pictures) {
        covers.append(TagLib::MP4::CoverArt(mp4_cover_format(picture.mime_type), to_byte_vector(picture.data)));
      }
      mp4->setItem(cover_key, TagLib::MP4::Item(covers));
    }
  } else {
    TagLib::Ogg::XiphComment* xiph = opened.xiph(true);
    if (xiph == nullptr) return core::fail("the file has no place for Vorbis comments");
    // The comment is rebuilt from nothing, which is how items missing from the tag disappear. An
    // item with several values becomes one field per value.
    xiph->removeAllFields();
    xiph->removeAllPictures();
    for (const auto& item : tag.items) {
      for (const auto& value : item.text) xiph->addField(to_taglib_string(item.key), to_taglib_string(value), false);
    }
    if (opened.format == GeneralFormat::Flac) {
      auto* flac = static_cast<TagLib::FLAC::File*>(opened.file.get());
      // FLAC pictures are all written as separate blocks, including those read from the comment.
      // The comment's own were cleared above, so they are not stored twice.
      flac->removePictures();
      for (const auto& picture : tag.pictures) flac->addPicture(to_flac_picture(picture));
    } else {
      for (const auto& picture : tag.pictures) xiph->addPicture(to_flac_picture(picture));
    }
  }
  const bool saved = opened.file->save();
  // Looked at even when save reports success, and before its result, so that an I/O error is not
  // missed and its cause is shown.
  if (opened.stream->failure()) return core::fail(*opened.stream->failure());
  if (!saved) return core::fail("the tag could not be saved");
  return core::ok();
}

}  // namespace

bool TagItem::is_text() const {
  if (!native) return true;
  const auto type = native->item.atomDataType();
  // An undefined type counts as text only if TagLib could produce strings from the item.
  return type == TagLib::MP4::TypeUTF8 || type == TagLib::MP4::TypeUTF16 ||
         (type == TagLib::MP4::TypeUndefined && !text.empty());
}

std::string GeneralTag::key_of(StandardKey key) const {
  if (kind_ == Kind::Mp4) {
    switch (key) {
      case StandardKey::Title: return "\u00a9nam";
      case StandardKey::Artist: return "\u00a9ART";
      case StandardKey::Comment: return "\u00a9cmt";
    }
  }
  // Keys are compared exactly, so these must be in upper case, the form in which TagLib keeps
  // Vorbis field names.
  switch (key) {
    case StandardKey::Title: return "TITLE";
    case StandardKey::Artist: return "ARTIST";
    case StandardKey::Comment: return "COMMENT";
  }
  return {};
}

std::optional<std::string> GeneralTag::get(StandardKey key) const {
  const std::string name = key_of(key);
  for (const auto& item : items) {
    // Items that are not text or have no value are passed over, so a later one with the same key
    // can still answer.
    if (item.key == name && item.is_text() && !item.text.empty()) return item.text.front();
  }
  return std::nullopt;
}

void GeneralTag::set(StandardKey key, std::string_view value) {
  const std::string name = key_of(key);
  auto first = std::find_if(items.begin(), items.end(), [&](const TagItem& item) { return item.key == name; });
  // The null native value makes apply_tag write the new text.
  TagItem fresh{name, {std::string(value)}, nullptr};
  if (first == items.end()) {
    items.push_back(std::move(fresh));
    return;
  }
  *first = std::move(fresh);
  // The first match has been replaced in its place, so the order of the items is kept; later
  // duplicates go, leaving one value for the key.
  items.erase(std::remove_if(first + 1, items.end(), [&](const TagItem& item) { return item.key == name; }), items.end());
}

void GeneralTag::remove(StandardKey key) {
  const std::string name = key_of(key);
  std::erase_if(items, [&](const TagItem& item) { return item.key == name; });
}

void GeneralTag::add_free_form(std::string_view key, std::string_view value) {
  for (auto& item : items) {
    // Items with a native value are not extended, since apply_tag would write that value and
    // ignore the added text. The key must match exactly, case included.
    if (item.key == key && !item.native) {
      item.text.emplace_back(value);
      return;
    }
  }
  items.push_back(TagItem{std::string(key), {std::string(value)}, nullptr});
}

core::Result<GeneralTag> read_tag_file(const fs::path& path) {
  auto file = core::open_regular_file(path);
  if (!file) return core::fail("{}: {}", path.string(), file.error().description);
  try {
    auto opened = open_general(file->get(), true, path);
    if (!opened) return core::fail("{}: {}", path.string(), opened.error());
    GeneralTag tag = copy_tag(*opened);
    // Copying may touch the stream again, so a failure during it discards the tag instead of
    // returning a partial one.
    if (opened->stream->failure()) return core::fail("{}: {}", path.string(), *opened->stream->failure());
    return tag;
  } catch (const std::exception& e) {
    return core::fail("{}: {}", path.string(), e.what());
  }
}

core::Status save_tag_staged(const fs::path& path, const GeneralTag& tag, std::string_view label,
                             const GeneralTagCheck& holds_value) {
  return save_staged(
      path, label,
      [&](int fd, const fs::path& staging) -> core::Status {
        // Opened for writing on the staging copy that save_staged supplies, not on the user's
        // path.
        auto opened = open_general(fd, false, staging);
        if (!opened) return core::fail(opened.error());
        return apply_tag(*opened, tag);
      },
      [&](const fs::path& staging) -> core::Status {
        // A fresh read through the normal path, so the check sees what is in the file and not the
        // objects used for writing.
        auto written = read_tag_file(staging);
        if (!written) {
          // The cause without the staging copy's name, which means nothing to the user.
          std::string_view cause = written.error();
          if (const std::string prefix = staging.string() + ": "; cause.starts_with(prefix)) cause.remove_prefix(prefix.size());
          return core::fail("the written file cannot be read back ({})", cause);
        }
        if (!holds_value(*written)) return core::fail("the {} written does not read back", label);
        return core::ok();
      });
}

std::string picture_mime_type(const TagPicture& picture) {
  // Also reached for MP4 covers whose content was not recognised, so callers get a usable type in
  // any case.
  if (!picture.mime_type) return "image/jpeg";
  const std::string& stored = *picture.mime_type;
  for (std::string_view known : {"image/png", "image/jpeg", "image/tiff", "image/bmp", "image/gif"}) {
    // Known types come back in lower case, so "IMAGE/PNG" gives "image/png". The misspelling
    // "image/jpg" is mapped below, and anything else, such as "image/webp", is returned as stored.
    if (equal_ignoring_ascii_case(stored, known)) return std::string(known);
  }
  if (equal_ignoring_ascii_case(stored, "image/jpg")) return "image/jpeg";
  return stored;
}

}  // namespace keltro::audio
