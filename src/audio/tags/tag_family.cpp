#include "audio/tags/tag_family.h"

#include <unistd.h>

#include <cstdint>
#include <optional>

#include "audio/tags/id3_structure.h"
#include "audio/tags/positioned_io.h"
#include "core/settings/file_io.h"

namespace keltro::audio {
namespace {

// One read of up to 12 bytes at `offset`, as the sniffing rule asks (a short
// read is not retried).
std::optional<std::string> read_head(const std::filesystem::path& path, std::uint64_t offset) {
  auto file = core::open_regular_file(path);
  if (!file) return std::nullopt;
  char buffer[12];
  ssize_t got = ::pread(file->get(), buffer, sizeof buffer, static_cast<off_t>(offset));
  if (got < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

}  // namespace

TagFamily family_of_head(std::string_view head) {
  if (head.size() < 12) return TagFamily::Id3;
  auto at = [&](std::size_t pos, std::string_view text) { return head.substr(pos, text.size()) == text; };
  if (at(0, "fLaC") || at(0, "OggS")) return TagFamily::VorbisComments;
  if (at(0, "RIFF") && at(8, "WAVE")) return TagFamily::Id3;
  if (at(0, "FORM")) return TagFamily::Id3;
  if (at(4, "ftyp")) return TagFamily::Mp4;
  return TagFamily::Id3;
}

TagFamily sniff_tag_family(const std::filesystem::path& path) {
  auto head = read_head(path, 0);
  if (!head) return TagFamily::Id3;
  if (head->size() == 12) {
    if (const TagFamily family = family_of_head(*head); family != TagFamily::Id3) return family;
  }
  // A leading ID3v2 tag (and its footer) is skipped as the tag writers skip
  // it: the bytes after it decide.
  const auto header = parse_id3v2_header(*head);
  if (!header) return TagFamily::Id3;
  auto after = read_head(path, header->total_size());
  if (!after || after->size() < 12) return TagFamily::Id3;
  return family_of_head(*after);
}

}  // namespace keltro::audio
