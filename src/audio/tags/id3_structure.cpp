/*
 * Walks the raw bytes of ID3v2 tags and MPEG audio frame headers. One part parses the ten-byte tag
 * header and then steps through a whole tag frame by frame, stopping at the first structural
 * error. The other part works on an open file: it searches for a tag near the start, using pairs
 * of matching MPEG frames to recognise where audio begins, and builds on that search to decide
 * which container the file has. Nothing is kept between calls, and the file is read at explicit
 * offsets.
 */
#include "audio/tags/id3_structure.h"

#include <algorithm>

#include "audio/tags/positioned_io.h"
#include "core/settings/file_io.h"

namespace keltro::audio {
namespace {

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Seven bits count in each byte, so 00 00 02 01 gives (2 << 7) | 1 = 257. High bits are not masked
// off, so the result only means something when is_synchsafe holds for the same four bytes.
std::uint32_t synchsafe(const unsigned char* b) {
  return (std::uint32_t{b[0]} << 21) | (std::uint32_t{b[1]} << 14) | (std::uint32_t{b[2]} << 7) | b[3];
}

// `count` may be at most 4, or the first bytes are shifted out of the 32-bit result. The three
// bytes 00 01 02 give 258.
std::uint32_t big_endian(const unsigned char* b, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | b[i];
  return value;
}

// ORing the bytes first lets one test find a high bit in any of the four.
bool is_synchsafe(const unsigned char* b) { return ((b[0] | b[1] | b[2] | b[3]) & 0x80) == 0; }

// Undoes the unsynchronisation scheme: every FF 00 pair stands for FF.
std::string resynchronise(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  // Only the one zero after an FF is dropped: FF 00 E0 becomes FF E0, and FF 00 00 becomes FF 00.
  // An FF at the very end is kept as it is.
  for (std::size_t i = 0; i < data.size(); ++i) {
    out.push_back(data[i]);
    if (static_cast<unsigned char>(data[i]) == 0xFF && i + 1 < data.size() && data[i + 1] == '\0') ++i;
  }
  return out;
}

bool is_frame_id_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<Id3v2Header> parse_id3v2_header(std::string_view bytes) {
  // The length test comes first because the lines below index up to byte 9.
  if (bytes.size() < 10 || bytes.substr(0, 3) != "ID3") return std::nullopt;
  const auto* b = bytes_of(bytes);
  if (b[3] < 2 || b[3] > 4 || b[4] == 0xFF || !is_synchsafe(b + 6)) return std::nullopt;
  return Id3v2Header{b[3], b[4], b[5], synchsafe(b + 6)};
}

core::Status check_id3v2_tag(std::string_view tag) {
  auto header = parse_id3v2_header(tag);
  if (!header) return core::fail("invalid ID3v2 header");
  // `tag` may be longer than its header says; the surplus is ignored, since the body is cut to the
  // header's size.
  if (tag.size() < 10 + std::uint64_t{header->size}) {
    return core::fail("truncated ID3v2 tag ({} of {} bytes)", tag.size(), 10 + std::uint64_t{header->size});
  }
  std::string body(tag.substr(10, header->size));
  // Before version 4 the scheme covers the whole tag and frame sizes count the restored bytes, so
  // it must be undone before the walk. Version 4 sizes count the bytes as stored. Positions in the
  // errors below therefore refer to the restored body, plus 10 for the header.
  if (header->major < 4 && (header->flags & 0x80)) body = resynchronise(body);
  if (header->major == 2 && (header->flags & 0x40)) return core::fail("compressed ID3v2.2 tag");

  std::size_t pos = 0;
  // Flag 0x40 announces an extended header from version 3 on; in version 2 the same bit means
  // compression, handled above.
  if (header->major >= 3 && (header->flags & 0x40)) {
    if (body.size() < 4) return core::fail("truncated extended header");
    const auto* e = bytes_of(body);
    // The version 3 size leaves out its own four bytes, so a stored 6 skips 10 bytes; the version
    // 4 size already includes them.
    std::uint64_t extended = header->major == 3 ? 4 + std::uint64_t{big_endian(e, 4)} : synchsafe(e);
    if (header->major == 4 && !is_synchsafe(e)) return core::fail("invalid extended header size");
    if (extended > body.size()) return core::fail("extended header runs past the end of the tag");
    pos = static_cast<std::size_t>(extended);
  }

  const std::size_t id_length = header->major == 2 ? 3 : 4;
  const std::size_t header_length = header->major == 2 ? 6 : 10;
  // Each turn moves on by at least a frame header, so the walk ends even when frames are empty.
  while (pos < body.size()) {
    if (body[pos] == '\0') {
      // Padding: nothing but zero bytes may follow.
      if (body.find_first_not_of('\0', pos) != std::string::npos) return core::fail("data after the padding at byte {}", pos + 10);
      return core::ok();
    }
    // This also keeps the subtraction for `room` below from wrapping around, and makes the size
    // bytes at `f` readable.
    if (body.size() - pos < header_length) return core::fail("truncated frame header at byte {}", pos + 10);
    std::string_view id(body.data() + pos, id_length);
    for (char c : id) {
      if (!is_frame_id_char(c)) return core::fail("invalid frame id at byte {}", pos + 10);
    }
    const auto* f = bytes_of(body) + pos + id_length;
    const std::size_t room = body.size() - pos - header_length;
    std::uint64_t size = header->major == 2 ? big_endian(f, 3) : big_endian(f, 4);
    if (header->major == 4) {
      // Version 4 sizes are synchsafe; some writers store plain numbers.
      std::uint64_t safe = is_synchsafe(f) ? synchsafe(f) : room + 1;
      size = safe <= room ? safe : size;
    }
    if (size > room) return core::fail("frame {} runs past the end of the tag", id);
    pos += header_length + static_cast<std::size_t>(size);
  }
  return core::ok();
}

bool is_mpeg_frame_header(std::string_view bytes) {
  if (bytes.size() < 4) return false;
  const auto* b = bytes_of(bytes);
  // The sync mark is eleven set bits: the whole first byte and the top three bits of the second.
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  if (((b[1] >> 3) & 0x03) == 0x01) return false;  // reserved version
  if (((b[1] >> 1) & 0x03) == 0x00) return false;  // reserved layer
  const int bitrate = b[2] >> 4, rate = (b[2] >> 2) & 0x03;
  // Besides the reserved values this refuses bitrate index 0 ("free format"), for which no frame
  // length can be computed from the header.
  return bitrate != 0x0F && bitrate != 0x00 && rate != 0x03;
}

std::uint32_t mpeg_frame_length(std::string_view bytes) {
  // Indexed by MPEG 1 or later versions, then layer, then the header's bitrate index, in kbit/s.
  // The zero entries at both ends are not reached, as is_mpeg_frame_header refuses those indexes.
  static constexpr std::uint16_t kBitrates[2][3][16] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
  static constexpr std::uint32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  if (!is_mpeg_frame_header(bytes)) return 0;
  const auto* b = bytes_of(bytes);
  const int version_bits = (b[1] >> 3) & 0x03;  // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
  const int version = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;
  const int layer = 3 - ((b[1] >> 1) & 0x03);  // 0: layer I, 1: II, 2: III
  // MPEG 2 and 2.5 share one half of the bitrate table but have separate rows of sample rates.
  const std::uint32_t bitrate = kBitrates[version == 0 ? 0 : 1][layer][b[2] >> 4] * 1000u;
  const std::uint32_t rate = kRates[version][(b[2] >> 2) & 0x03];
  const std::uint32_t padding = (b[2] >> 1) & 0x01;
  if (layer == 0) return (12 * bitrate / rate + padding) * 4;
  if (layer == 2 && version != 0) return 72 * bitrate / rate + padding;
  // The header FF FB 90 00 is MPEG 1 layer III at 128 kbit/s and 44100 Hz without padding: 144 *
  // 128000 / 44100 gives 417 bytes after rounding down.
  return 144 * bitrate / rate + padding;
}

namespace {

// What the scan of find_leading_id3v2 met first.
enum class LeadingScan { tag, no_tag, undecided };

// Looks at the start positions [from, to) of `data` (the file from byte 0).
LeadingScan scan_for_leading_tag(int fd, std::string_view data, std::size_t from, std::size_t to,
                                 std::uint64_t& found) {
  // A frame counts when the frame after it has the same version, layer and
  // rate.
  auto frame_at = [&](std::size_t at) {
    // Near the end of `data` fewer than four bytes remain; the length is then 0 and the position
    // does not count as a frame.
    const std::uint32_t length = mpeg_frame_length(data.substr(at, 4));
    if (length == 0) return false;
    std::string next;
    // The next header may lie beyond the window, in which case it is fetched from the file. A
    // failed or short read leaves fewer than four bytes, so a last frame with nothing after it
    // does not count.
    if (at + length + 4 <= data.size()) {
      next = std::string(data.substr(at + length, 4));
    } else if (auto more = read_at(fd, at + length, 4)) {
      next = std::move(*more);
    }
    if (next.size() < 4) return false;
    const auto* a = bytes_of(data.substr(at, 4));
    const auto* n = bytes_of(next);
    // The lowest bit of the second byte (checksum present or not) is masked out, and the bitrate
    // is not compared, since both may differ between frames of one stream.
    return a[0] == n[0] && (a[1] & 0xFE) == (n[1] & 0xFE) && (a[2] & 0x0C) == (n[2] & 0x0C);
  };
  for (std::size_t at = from; at < to; ++at) {
    if (data[at] == 'I' && data.substr(at, 3) == "ID3") {
      // The first "ID3" decides: with an invalid header the search ends instead of looking for a
      // later one.
      if (!parse_id3v2_header(data.substr(at, 10))) return LeadingScan::no_tag;
      found = at;
      return LeadingScan::tag;
    }
    if (static_cast<unsigned char>(data[at]) == 0xFF && frame_at(at)) return LeadingScan::no_tag;
  }
  return LeadingScan::undecided;
}

}  // namespace

std::optional<std::uint64_t> find_leading_id3v2(int fd) {
  // Most files decide within their first bytes: read more only when needed.
  std::size_t scanned = 0;
  // The windows are 4 KiB, 64 KiB and 1 MiB. Each read starts at byte 0 again so that indexes into
  // the data stay file offsets; `scanned` skips the positions already judged.
  for (std::size_t window : {std::size_t{1} << 12, std::size_t{1} << 16, std::size_t{1} << 20}) {
    auto bytes = read_at(fd, 0, window + 10);  // 10 more for the header at the window's last position
    if (!bytes) return std::nullopt;
    const std::size_t to = std::min(window, bytes->size());
    std::uint64_t found = 0;
    switch (scan_for_leading_tag(fd, *bytes, scanned, to, found)) {
      case LeadingScan::tag: return found;
      case LeadingScan::no_tag: return std::nullopt;
      case LeadingScan::undecided: break;
    }
    if (bytes->size() < window + 10) return std::nullopt;  // the whole file was looked at
    scanned = to;
  }
  return std::nullopt;
}

Id3Container id3_container_of(int fd) {
  auto head = read_at(fd, 0, 12);
  if (!head) return Id3Container::Plain;
  // The four bytes between the two names hold the RIFF size and are not checked. RIFF content of
  // another type goes on to the MPEG test below.
  if (head->size() >= 12 && head->substr(0, 4) == "RIFF" && head->substr(8, 4) == "WAVE") return Id3Container::Wav;
  if (head->size() >= 12 && head->substr(0, 4) == "FORM") return Id3Container::Aiff;
  std::uint64_t audio_start = 0;
  if (auto tag = find_leading_id3v2(fd)) {
    auto header = read_at(fd, *tag, 10);
    // total_size() includes a version 4 footer, so the audio is looked for after it. Without a tag
    // the frame header must stand at byte 0 for the answer to be Mpeg.
    if (auto parsed = header ? parse_id3v2_header(*header) : std::nullopt) audio_start = *tag + parsed->total_size();
  }
  auto frame = read_at(fd, audio_start, 4);
  if (frame && is_mpeg_frame_header(*frame)) return Id3Container::Mpeg;
  return Id3Container::Plain;
}

}  // namespace keltro::audio
