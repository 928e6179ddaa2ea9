/*
 * Keeps one colour per audio file and converts between "#rrggbb" and the form each tag family
 * uses. Reading an Id3 file looks at its private frames first and falls back on the coding history
 * of a WAV file; other families are read through a GeneralTag. Writing parses the colour before
 * taking the lock, removes the old colour, adds the new one and saves through a staged save whose
 * check reads the colour back with the same function as normal reading. For Id3 files the history
 * fragment is blanked after that save, directly in the file.
 */
#include "audio/tags/colour_tags.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "audio/tags/ascii_text.h"
#include "audio/tags/positioned_io.h"
#include "core/settings/file_io.h"
#include "audio/tags/id3_tag.h"
#include "audio/tags/riff_chunks.h"
#include "audio/tags/staged_save.h"
#include "audio/tags/tag_family.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/unicode.h"

namespace keltro::audio {
namespace {

namespace fs = std::filesystem;

// The coding history starts this many bytes into the chunk's data; a chunk that is no longer than
// this has no history.
constexpr std::uint64_t bext_fixed_part = 602;
// Must stay in lower case, because find_colour_fragment searches a lowered copy of the text.
constexpr std::string_view fragment_marker = "colour: rgb(";
// Skipping these bytes leaves the part that parse_rgb_colour understands. In "Colour: RGB(1,2,3)"
// the fragment runs from 0 to 18, and the 10 bytes from position 8 are "RGB(1,2,3)".
constexpr std::size_t fragment_prefix = 8;  // "colour: "

// Components stay within 0 to 255: the parsers refuse or cannot produce more. hex_colour relies on
// this for two digits each, and the private frame for one byte each.
struct Rgb {
  unsigned r = 0, g = 0, b = 0;
};

std::string hex_colour(const Rgb& c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }
std::string rgb_text(const Rgb& c) { return fmt::format("RGB({},{},{})", c.r, c.g, c.b); }

// Accepts spaces around the number, one leading "+" and leading zeros, so " +007 " gives 7. An
// empty part or a minus sign gives nothing.
std::optional<unsigned> parse_component(std::string_view part) {
  std::string text = core::trim_white_space(part);
  std::string_view digits(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value is at most 255 before the next step and 2559 after it; a
    // long run of digits cannot overflow.
    if (value > 255) return std::nullopt;
  }
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbb" or "rrggbb" as its components.
std::optional<Rgb> parse_hex_colour(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  unsigned parts[3];
  for (int i = 0; i < 3; ++i) {
    // Two digits make one component: "1a" gives 1 * 16 + 10 = 26. A character that is no
    // hexadecimal digit yields -1 and rejects the whole text.
    int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    parts[i] = static_cast<unsigned>(high * 16 + low);
  }
  return Rgb{parts[0], parts[1], parts[2]};
}

// The coding history's raw bytes (up to the first NUL) and where they start.
std::optional<std::pair<std::string, std::uint64_t>> read_bext_history_bytes(const fs::path& path) {
  auto chunk = find_bext_chunk(path);
  if (!chunk || chunk->data_size <= bext_fixed_part) return std::nullopt;
  auto file = core::open_regular_file(path);
  if (!file) return std::nullopt;
  const std::uint64_t offset = chunk->data_offset + bext_fixed_part;
  const std::uint64_t size = chunk->data_size - bext_fixed_part;
  auto bytes = read_at(file->get(), offset, static_cast<std::size_t>(size));
  // A short read means that the chunk claims more data than the file holds; the history then
  // counts as absent.
  if (!bytes || bytes->size() != size) return std::nullopt;
  // Cutting the end leaves the start alone, so byte i of the text still lies at offset + i in the
  // file. retire_bext_fragment depends on that.
  if (auto nul = bytes->find('\0'); nul != std::string::npos) bytes->resize(nul);
  return std::pair{std::move(*bytes), offset};
}

// Blanks the colour fragment of a WAV file's coding history (and the "; "
// before it) in place; the chunk keeps its size. Works on the raw bytes, so
// the blanking stays within the fragment even when the history is not valid
// UTF-8.
core::Status retire_bext_fragment(const fs::path& path) {
  auto history = read_bext_history_bytes(path);
  if (!history) return core::ok();
  auto fragment = find_colour_fragment(history->first);
  if (!fragment) return core::ok();
  // The start moves left over semicolons and spaces. In "A; Colour: RGB(1,2,3)" the fragment is 3
  // to 21 and start moves to 1, so 20 bytes become spaces and "A" remains.
  auto [start, end] = *fragment;
  while (start > 0 && (history->first[start - 1] == ';' || history->first[start - 1] == ' ')) --start;
  auto file = open_regular_file_for_writing(path);
  if (!file) return core::fail(file.error());
  // Exactly as many spaces are written as bytes are replaced, so nothing after the fragment moves
  // and no chunk size needs changing.
  if (auto written = write_at(file->get(), history->second + start, std::string(end - start, ' ')); !written) {
    return written;
  }
  // Write errors may show up only on flushing or closing, so both results are checked before
  // success is reported.
  if (::fsync(file->get()) != 0) return core::fail(core::system_description(errno));
  if (int error = file->close(); error != 0) return core::fail(core::system_description(error));
  return core::ok();
}

// Takes three or four bytes and ignores the fourth. The bytes are read as unsigned char because a
// plain char may be negative, and 0xFF would then become a huge component.
std::optional<std::string> colour_from_private(const Id3PrivateData& data) {
  if (data.data.size() != 3 && data.data.size() != 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(data.data.data());
  return hex_colour(Rgb{b[0], b[1], b[2]});
}

// The colour of the "PRIV" frames: the first of our owner wins, else the
// first of the older owner.
std::optional<std::string> colour_of_frames(const Id3Frames& frames) {
  // Held back until all frames have been seen, so a colour under colour_owner wins even if it
  // comes later. Frames of the wrong size are skipped and do not block the older owner's colour.
  std::optional<std::string> legacy;
  for (const Id3Frame& frame : frames) {
    if (frame.id() != "PRIV") continue;
    auto data = frame.private_data();
    if (!data) continue;
    auto colour = colour_from_private(*data);
    if (!colour) continue;
    if (data->owner == colour_owner) return colour;
    if (data->owner == legacy_colour_owner && !legacy) legacy = colour;
  }
  return legacy;
}

// The colour of a general tag: a "colour" comment of Vorbis files, the
// fragment in the comment of MP4 files.
std::optional<std::string> colour_of_general(const GeneralTag& tag) {
  if (tag.kind() == GeneralTag::Kind::VorbisComments) {
    // The first item with this key decides: if its value is malformed the result is no colour, and
    // later items are not tried.
    for (const TagItem& item : tag.items) {
      if (!equal_ignoring_ascii_case(item.key, "colour")) continue;
      if (!item.is_text() || item.text.empty()) return std::nullopt;
      return parse_rgb_colour(item.text.front());
    }
    return std::nullopt;
  }
  return split_colour_fragment(tag.get(StandardKey::Comment).value_or("")).first;
}

std::optional<std::string> read_id3_colour(const fs::path& path) {
  if (auto tag = read_id3_tag(path)) {
    // A tag without a usable colour frame does not end the search; the coding history is still
    // tried.
    if (auto colour = colour_of_frames(tag->frames)) return colour;
  }
  auto history = read_bext_history(path);
  if (!history) return std::nullopt;
  // These positions belong to the repaired text, whose length may differ from the raw bytes, so
  // they must not be used as file offsets.
  auto fragment = find_colour_fragment(*history);
  if (!fragment) return std::nullopt;
  return parse_rgb_colour(
      std::string_view(*history).substr(fragment->first + fragment_prefix, fragment->second - fragment->first - fragment_prefix));
}

core::Status write_id3_colour(const fs::path& path, const std::optional<Rgb>& colour) {
  Id3Tag tag = start_id3_edit(path, "write_colour");
  // All private frames are taken out and those of other owners put back, so foreign data survives.
  // Frames of the older owner go too, or colour_of_frames would still find their colour after a
  // removal.
  auto [kept, taken] = take_frames_by_id(std::move(tag.frames), "PRIV");
  tag.frames = std::move(kept);
  for (Id3Frame& frame : taken) {
    auto data = frame.private_data();
    if (data && (data->owner == colour_owner || data->owner == legacy_colour_owner)) continue;
    tag.add_frame(std::move(frame));
  }
  // Stays empty when the colour is being removed; the check then demands that the written frames
  // give no colour at all.
  std::optional<std::string> expected;
  if (colour) {
    const char bytes[3] = {static_cast<char>(colour->r), static_cast<char>(colour->g), static_cast<char>(colour->b)};
    tag.add_frame(Id3Frame::make_private(colour_owner, std::string_view(bytes, 3)));
    expected = hex_colour(*colour);
  }
  auto saved = save_id3_staged(path, std::move(tag), "colour",
                               [&](const Id3Tag& written) { return colour_of_frames(written.frames) == expected; });
  if (!saved) return saved;
  // Without this step the fallback in read_id3_colour could bring an old colour back after a
  // removal. The tag is already saved at this point, so a failure is logged and the write still
  // counts as done.
  if (auto retired = retire_bext_fragment(path); !retired) {
    core::logger(core::log_target::audio_decode)
        .warn("{}: could not retire the bext colour fragment ({})", path.string(), retired.error());
  }
  return core::ok();
}

}  // namespace

std::optional<std::string> parse_rgb_colour(std::string_view input) {
  const std::string text = core::trim_white_space(input);
  // Five characters are the least for "rgb(" and ")", which keeps the subtraction below from
  // wrapping. Mixed case such as "Rgb(" is refused.
  if (text.size() < 5 || !(text.starts_with("rgb(") || text.starts_with("RGB(")) || !text.ends_with(')')) {
    return std::nullopt;
  }
  // For "rgb(1,2,3)" with its 10 characters this takes 5 from position 4: "1,2,3".
  std::string_view inner = std::string_view(text).substr(4, text.size() - 5);
  unsigned parts[3];
  int count = 0;
  while (true) {
    auto comma = inner.find(',');
    // Stops a fourth component before it could be stored past the end of parts. A trailing comma,
    // as in "1,2,", fails in parse_component on the empty rest.
    if (count == 3) return std::nullopt;
    auto value = parse_component(inner.substr(0, comma));
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  if (count != 3) return std::nullopt;
  return hex_colour(Rgb{parts[0], parts[1], parts[2]});
}

std::optional<std::pair<std::size_t, std::size_t>> find_colour_fragment(std::string_view text) {
  // Lowering changes ASCII letters only and keeps the length, so positions found in the copy are
  // valid in text as well.
  const std::string lowered = ascii_lowered(text);
  const auto start = lowered.find(fragment_marker);
  if (start == std::string::npos) return std::nullopt;
  const auto close = text.find(')', start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{start, close + 1};
}

std::pair<std::optional<std::string>, std::string> split_colour_fragment(std::string_view text) {
  auto fragment = find_colour_fragment(text);
  if (!fragment) return {std::nullopt, std::string(text)};
  auto [start, end] = *fragment;
  // A fragment that does not parse, such as "colour: rgb(x)", gives no colour but is still cut
  // from the text.
  auto colour = parse_rgb_colour(text.substr(start + fragment_prefix, end - start - fragment_prefix));
  const std::string before = core::trim_white_space(text.substr(0, start));
  const std::string after = core::trim_white_space(text.substr(end));
  std::string rest = before;
  // One space joins the two sides: "Nice Colour: RGB(1,2,3) mix" becomes "Nice mix". With one side
  // empty no space is added.
  if (!before.empty() && !after.empty()) rest += ' ';
  rest += after;
  return {colour, core::trim_white_space(rest)};
}

std::optional<BextChunk> find_bext_chunk(const fs::path& path) {
  auto file = core::open_regular_file(path);
  if (!file) return std::nullopt;
  auto head = read_at(file->get(), 0, 12);
  if (!head || head->size() != 12 || head->substr(0, 4) != "RIFF" || head->substr(8, 4) != "WAVE") return std::nullopt;
  auto status = file_status(file->get());
  if (!status) return std::nullopt;
  // The chunk search gets the real file size from the open descriptor. The result covers the
  // chunk's data without its header.
  auto chunk = find_chunk(file->get(), static_cast<std::uint64_t>(status->st_size), {"bext"}, ChunkSizeOrder::LittleEndian);
  if (!chunk) return std::nullopt;
  return BextChunk{chunk->offset, chunk->size};
}

std::optional<std::string> read_bext_history(const fs::path& path) {
  auto history = read_bext_history_bytes(path);
  if (!history) return std::nullopt;
  return core::to_valid_utf8(history->first);
}

void remove_colour_items(GeneralTag& tag) {
  std::erase_if(tag.items, [](const TagItem& item) { return equal_ignoring_ascii_case(item.key, "colour"); });
}

std::optional<std::string> read_colour(const fs::path& path) {
  try {
    const TagFamily family = sniff_tag_family(path);
    if (family == TagFamily::Id3) return read_id3_colour(path);
    auto tag = read_tag_file(path);
    if (!tag) return std::nullopt;
    return colour_of_general(*tag);
  } catch (...) {
    return std::nullopt;
  }
}

core::Status write_colour(const fs::path& path, const std::optional<std::string>& colour) {
  std::optional<Rgb> rgb;
  if (colour) {
    rgb = parse_hex_colour(*colour);
    if (!rgb) return core::fail("{}: not a #rrggbb colour", *colour);
  }
  FileWriteLock serialise(path);
  try {
    const TagFamily family = sniff_tag_family(path);
    if (family == TagFamily::Id3) return write_id3_colour(path, rgb);
    auto tag = read_tag_file(path);
    if (!tag) return core::fail(tag.error());
    if (family == TagFamily::VorbisComments) {
      // Old items in any spelling go first; otherwise add_free_form could append the new colour as
      // a second value to an existing "COLOUR" item, and reading takes the first.
      remove_colour_items(*tag);
      if (rgb) tag->add_free_form("COLOUR", rgb_text(*rgb));
    } else {
      auto [ignored, rest] = split_colour_fragment(tag->get(StandardKey::Comment).value_or(""));
      std::string comment = rest;
      // The user's own comment stays in front: "Nice" with #010203 becomes "Nice Colour:
      // RGB(1,2,3)".
      if (rgb) comment = rest.empty() ? "Colour: " + rgb_text(*rgb) : rest + " Colour: " + rgb_text(*rgb);
      // If the fragment was all there was, removing the colour removes the comment item instead of
      // leaving an empty one.
      if (comment.empty()) {
        tag->remove(StandardKey::Comment);
      } else {
        tag->set(StandardKey::Comment, comment);
      }
    }
    std::optional<std::string> expected;
    // Rebuilt from the components because colour_of_general returns lower case: an input of
    // "FF8000" must compare as "#ff8000".
    if (rgb) expected = hex_colour(*rgb);
    return save_tag_staged(path, *tag, "colour",
                           [&](const GeneralTag& written) { return colour_of_general(written) == expected; });
  } catch (const std::exception& e) {
    return core::fail("{}: failed to write colour: {}", path.string(), e.what());
  }
}

}  // namespace keltro::audio
