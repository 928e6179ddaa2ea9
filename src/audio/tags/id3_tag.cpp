/*
 * Turns the ID3v2 tag of a file into a list of owned frames and writes such a list back. Reading
 * locates the tag's bytes without the tag library, checks their structure, and then lets the
 * library parse them from memory. Frames are not copied: they move from the library's tag into an
 * Id3Tag and, on saving, back into a library tag. Saving chooses a writer by container, works on
 * the staging copy, and reads that copy back with the same reader before the caller's check sees
 * it.
 */
#include "audio/tags/id3_tag.h"

#include <fcntl.h>

#include <algorithm>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include "audio/tags/positioned_io.h"
#include "core/settings/file_io.h"
#include "audio/tags/id3_structure.h"
#include "audio/tags/riff_chunks.h"
#include "audio/tags/staged_save.h"
#include "audio/tags/taglib_support.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"

namespace keltro::audio {
namespace {

namespace fs = std::filesystem;
using TagLib::ID3v2::AttachedPictureFrame;
using TagLib::ID3v2::PrivateFrame;
using TagLib::ID3v2::TextIdentificationFrame;

// For every failure other than a missing tag: `no_tag` stays false, which is how callers tell a
// damaged or unreadable tag from none.
std::unexpected<Id3ReadError> read_error(std::string message) {
  return std::unexpected(Id3ReadError{false, std::move(message)});
}

// The bytes of the file's ID3v2 tag, located without the tag library.
std::expected<std::string, Id3ReadError> locate_tag_bytes(const fs::path& path) {
  auto file = core::open_regular_file(path);
  if (!file) return read_error(file.error().description);
  auto status = file_status(file->get());
  if (!status) return read_error(status.error());
  const auto length = static_cast<std::uint64_t>(status->st_size);
  auto head = read_at(file->get(), 0, 12);
  if (!head) return read_error(head.error());

  // Stays empty when no tag is found, which becomes the `no_tag` error below.
  std::optional<ChunkSpan> chunk;
  const bool wav = head->size() >= 12 && head->substr(0, 4) == "RIFF" && head->substr(8, 4) == "WAVE";
  const bool aiff = head->size() >= 12 && head->substr(0, 4) == "FORM";
  if (wav) {
    // RIFF stores chunk sizes little-endian, IFF big-endian; with the wrong order the walk from
    // chunk to chunk would land in the wrong places.
    chunk = find_chunk(file->get(), length, {"ID3 ", "id3 "}, ChunkSizeOrder::LittleEndian);
  } else if (aiff) {
    chunk = find_chunk(file->get(), length, {"ID3 "}, ChunkSizeOrder::BigEndian);
  } else if (head->substr(0, 3) == "ID3" && !parse_id3v2_header(*head)) {
    return read_error("invalid ID3v2 header");
  } else if (auto start = find_leading_id3v2(file->get())) {
    // The tag the writer will replace: at the start, or after a few bytes
    // before the audio, where the tag library finds it too.
    auto header = parse_id3v2_header(read_at(file->get(), *start, 10).value_or(""));
    if (!header) return read_error("invalid ID3v2 header");
    // The span is cut at the end of the file. A tag that claims more than is there then arrives
    // short and is refused by check_id3v2_tag as truncated. A footer is left out, as the check and
    // the parser work from the header.
    chunk = ChunkSpan{*start, std::min<std::uint64_t>(10 + std::uint64_t{header->size}, length - *start)};
  }
  if (!chunk) return std::unexpected(Id3ReadError{true, "no ID3v2 tag"});
  auto bytes = read_at(file->get(), chunk->offset, static_cast<std::size_t>(chunk->size));
  if (!bytes) return read_error(bytes.error());
  return *bytes;
}

// The tag's frames as plain pointers. (A copy of the library's own list would
// share its data, which deletes every frame when the copy goes away.)
std::vector<TagLib::ID3v2::Frame*> frame_pointers(const TagLib::ID3v2::Tag& tag) {
  const TagLib::ID3v2::FrameList& list = tag.frameList();
  return std::vector<TagLib::ID3v2::Frame*>(list.begin(), list.end());
}

// Moves every frame of a tag-library tag into our own list.
Id3Tag take_all_frames(TagLib::ID3v2::Tag& tag) {
  Id3Tag out;
  // Goes through a separate list of pointers because removeFrame changes the tag's own list during
  // the loop.
  for (TagLib::ID3v2::Frame* frame : frame_pointers(tag)) {
    // `false` keeps the frame alive: ownership passes to the Id3Frame made on the next line.
    // Without this the library's tag would delete the frame when it is destroyed.
    tag.removeFrame(frame, false);
    out.frames.emplace_back(std::unique_ptr<TagLib::ID3v2::Frame>(frame));
  }
  return out;
}

// Replaces every frame of a tag-library tag by ours.
void put_all_frames(TagLib::ID3v2::Tag& target, Id3Tag& tag) {
  // `true` deletes the old frames, as nobody else owns them.
  for (TagLib::ID3v2::Frame* frame : frame_pointers(target)) target.removeFrame(frame, true);
  // addFrame makes the target the owner, hence release(). The Id3Frame objects are empty
  // afterwards and are cleared, so an Id3Tag can be written only once.
  for (Id3Frame& frame : tag.frames) target.addFrame(frame.release());
  tag.frames.clear();
}

// The tag at the start of content that has no container of its own: the old
// tag (when its header is valid and it lies inside the file) is replaced by
// the new one, or the new one is put in front.
core::Status write_plain(TagLib::IOStream& stream, Id3Tag& tag) {
  BareFile file(&stream);
  // Stays 0 when there is no valid header at byte 0 or its tag would reach past the end of the
  // file. The insert below then puts the new tag in front and overwrites nothing.
  std::uint64_t old_size = 0;
  file.seek(0);
  const TagLib::ByteVector head = file.readBlock(10);
  if (auto header = parse_id3v2_header(from_byte_vector(head))) {
    if (header->total_size() <= static_cast<std::uint64_t>(file.length())) old_size = header->total_size();
  }
  TagLib::ID3v2::Tag fresh;
  put_all_frames(fresh, tag);
  // A tag without frames becomes zero bytes rather than a bare header, so the insert then just
  // cuts out the old tag.
  const TagLib::ByteVector rendered = fresh.isEmpty() ? TagLib::ByteVector() : fresh.render(TagLib::ID3v2::v3);
  // Replaces the first `old_size` bytes by the rendered tag and moves the rest. With an old tag of
  // 2048 bytes and a new one of 3000, the content after it shifts by 952 bytes. The call returns
  // nothing; write_id3_into asks the stream about failures.
  file.insert(rendered, 0, static_cast<unsigned long>(old_size));
  return core::ok();
}

core::Status save_into(FdStream& stream, Id3Container container, Id3Tag& tag) {
  switch (container) {
    case Id3Container::Mpeg: {
      // `false` skips reading the audio properties, which a tag write does not need.
      TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
      if (!file.isValid()) return core::fail("not a valid MPEG audio file");
      // `true` creates the ID3v2 tag when the file has none, so the pointer can be dereferenced
      // here.
      put_all_frames(*file.ID3v2Tag(true), tag);
      // StripNone leaves other kinds of tags in the file alone, and DoNotDuplicate keeps the
      // library from copying values between them and the ID3v2 tag.
      if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3,
                     TagLib::File::DoNotDuplicate)) {
        return core::fail("the ID3v2 tag could not be saved");
      }
      return core::ok();
    }
    case Id3Container::Wav: {
      TagLib::RIFF::WAV::File file(&stream, false);
      if (!file.isValid() || file.ID3v2Tag() == nullptr) return core::fail("not a valid WAV file");
      put_all_frames(*file.ID3v2Tag(), tag);
      // Names the ID3v2 tag alone and strips nothing, so a RIFF INFO tag stays as it is.
      if (!file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3)) {
        return core::fail("the ID3 chunk could not be saved");
      }
      return core::ok();
    }
    case Id3Container::Aiff: {
      TagLib::RIFF::AIFF::File file(&stream, false);
      if (!file.isValid() || file.tag() == nullptr) return core::fail("not a valid AIFF file");
      put_all_frames(*file.tag(), tag);
      if (!file.save(TagLib::ID3v2::v3)) return core::fail("the ID3 chunk could not be saved");
      return core::ok();
    }
    case Id3Container::Plain:
      return write_plain(stream, tag);
  }
  return core::fail("unknown container");
}

core::Status write_id3_into(int fd, const fs::path& staging, Id3Tag& tag) {
  FdStream stream(fd, false, staging.string());
  auto saved = save_into(stream, id3_container_of(fd), tag);
  // Asked first because the library's write and insert calls return nothing: a save can report
  // success although the stream failed. The stream's own error also says more than the general
  // texts of save_into.
  if (stream.failure()) return core::fail(*stream.failure());
  return saved;
}

}  // namespace

Id3Frame::Id3Frame(std::unique_ptr<TagLib::ID3v2::Frame> frame) : frame_(std::move(frame)) {}
// The destructor and the moves are defined here because the header only declares the library's
// Frame, and unique_ptr needs the complete type to delete one.
Id3Frame::~Id3Frame() = default;
Id3Frame::Id3Frame(Id3Frame&&) noexcept = default;
Id3Frame& Id3Frame::operator=(Id3Frame&&) noexcept = default;

Id3Frame Id3Frame::make_text(std::string_view id, std::string_view text) {
  auto frame = std::make_unique<TextIdentificationFrame>(to_byte_vector(id), TagLib::String::UTF8);
  frame->setText(to_taglib_string(text));
  return Id3Frame(std::move(frame));
}

Id3Frame Id3Frame::make_private(std::string_view owner, std::string_view data) {
  auto frame = std::make_unique<PrivateFrame>();
  frame->setOwner(to_taglib_string(owner));
  frame->setData(to_byte_vector(data));
  return Id3Frame(std::move(frame));
}

Id3Frame Id3Frame::make_picture(const Id3Picture& picture) {
  auto frame = std::make_unique<AttachedPictureFrame>();
  // Plain ASCII descriptions are marked Latin-1, one byte per character; others use UTF-16, since
  // ID3v2.3 knows no UTF-8.
  const bool ascii = std::all_of(picture.description.begin(), picture.description.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  frame->setTextEncoding(ascii ? TagLib::String::Latin1 : TagLib::String::UTF16);
  frame->setMimeType(to_taglib_string(picture.mime_type));
  frame->setType(static_cast<AttachedPictureFrame::Type>(picture.picture_type));
  frame->setDescription(to_taglib_string(picture.description));
  frame->setPicture(to_byte_vector(picture.data));
  return Id3Frame(std::move(frame));
}

// Empty after release() or a move, so such a frame matches no real id.
std::string Id3Frame::id() const { return frame_ ? from_byte_vector(frame_->frameID()) : std::string(); }

std::optional<std::string> Id3Frame::text() const {
  // The cast decides by the frame's class, not by its id, and also accepts classes derived from
  // the text frame. It yields null for an emptied Id3Frame too; private_data() and picture() work
  // the same way.
  auto* text = dynamic_cast<const TextIdentificationFrame*>(frame_.get());
  if (text == nullptr) return std::nullopt;
  return from_taglib_string(text->toString());
}

std::optional<Id3PrivateData> Id3Frame::private_data() const {
  auto* priv = dynamic_cast<const PrivateFrame*>(frame_.get());
  if (priv == nullptr) return std::nullopt;
  return Id3PrivateData{from_taglib_string(priv->owner()), from_byte_vector(priv->data())};
}

std::optional<Id3Picture> Id3Frame::picture() const {
  auto* apic = dynamic_cast<const AttachedPictureFrame*>(frame_.get());
  if (apic == nullptr) return std::nullopt;
  return Id3Picture{from_taglib_string(apic->mimeType()), static_cast<int>(apic->type()),
                    from_taglib_string(apic->description()), from_byte_vector(apic->picture())};
}

// The caller must delete the frame or give it to a tag that does; this object holds nothing
// afterwards.
TagLib::ID3v2::Frame* Id3Frame::release() { return frame_.release(); }

std::pair<Id3Frames, Id3Frames> take_frames_by_id(Id3Frames frames, std::string_view id) {
  std::pair<Id3Frames, Id3Frames> split;
  for (Id3Frame& frame : frames) {
    (frame.id() == id ? split.second : split.first).push_back(std::move(frame));
  }
  return split;
}

std::expected<Id3Tag, Id3ReadError> read_id3_tag(const fs::path& path) {
  auto bytes = locate_tag_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  // Runs before the library parses anything, so a tag with a broken structure gives an error with
  // its cause instead of a partial list of frames that a later save would write back.
  if (auto checked = check_id3v2_tag(*bytes); !checked) return read_error(checked.error());
  try {
    TagLib::ByteVector data = to_byte_vector(*bytes);
    TagLib::ByteVectorStream stream(data);
    BareFile file(&stream);
    // Offset 0, because the bytes handed over begin with the tag header wherever the tag lies in
    // the file.
    TagLib::ID3v2::Tag tag(&file, 0);
    return take_all_frames(tag);
  } catch (const std::exception& e) {
    return read_error(e.what());
  }
}

Id3Tag start_id3_edit(const fs::path& path, std::string_view writer) {
  auto tag = read_id3_tag(path);
  if (tag) return std::move(*tag);
  // A missing tag is an ordinary start and passes silently. For an unreadable one the warning
  // matters, because saving the edit writes a tag without the old frames.
  if (!tag.error().no_tag) {
    core::logger(core::log_target::audio_decode)
        .warn("{}: {} had an unreadable existing tag ({}), starting fresh", writer, path.string(), tag.error().message);
  }
  return Id3Tag{};
}

core::Status save_id3_staged(const fs::path& path, Id3Tag tag, std::string_view label,
                             const Id3TagCheck& holds_value) {
  return save_staged(
      path, label, [&](int fd, const fs::path& staging) { return write_id3_into(fd, staging, tag); },
      [&](const fs::path& staging) -> core::Status {
        auto written = read_id3_tag(staging);
        // An empty tag is written as no tag at all.
        if (!written && !written.error().no_tag) {
          return core::fail("the written tag cannot be read back ({})", written.error().message);
        }
        // A named object, so that both sides of the conditional are lvalues and no copy is made:
        // Id3Tag holds move-only frames. When the copy has no tag the check sees an empty one, so
        // a save that removed everything can still pass.
        Id3Tag none;
        if (!holds_value(written ? *written : none)) return core::fail("the {} written does not read back", label);
        return core::ok();
      });
}

std::optional<std::string> first_text_frame(const Id3Frames& frames, std::string_view id) {
  for (const Id3Frame& frame : frames) {
    // The first match decides, even when it is not a text frame: the result is then empty and
    // later frames with the same id are not tried.
    if (frame.id() == id) return frame.text();
  }
  return std::nullopt;
}

}  // namespace keltro::audio
