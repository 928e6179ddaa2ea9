// The tag writers on any file, with the two promises of every write: a write
// that fails leaves the file as it was, byte for byte; a write reported done
// reads back with the value written.
#include <cstdint>
#include <optional>
#include <string>

#include "audio/tags/artwork_tags.h"
#include "audio/tags/colour_tags.h"
#include "audio/tags/general_tag.h"
#include "audio/tags/id3_tag.h"
#include "audio/tags/tag_family.h"
#include "core/platform/base64.h"
#include "support/fuzz_support.h"

using namespace keltro;

namespace {

// A 1x1 PNG.
constexpr char kPng[] =
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\x0f\x04\0\x09\xfb\x03\xfd\xe3U\xf2\x9c\0\0\0\0IEND\xae" "B`\x82";

// An unset field means that no such text was read, which the removal check below relies on.
struct TitleArtist {
  std::optional<std::string> title, artist;
};

// Reads the two values back by the file's tag family: ID3 files through their frames, the others
// through the general tag. A tag that cannot be read leaves both fields unset.
TitleArtist read_title_artist(const std::filesystem::path& path) {
  TitleArtist read;
  if (audio::sniff_tag_family(path) != audio::TagFamily::Id3) {
    if (auto tag = audio::read_tag_file(path)) {
      read.title = tag->get(audio::StandardKey::Title);
      read.artist = tag->get(audio::StandardKey::Artist);
    }
    return read;
  }
  if (auto tag = audio::read_id3_tag(path)) {
    for (const auto& frame : tag->frames) {
      // The first frame that yields a text wins; one without a text leaves the field unset, so a
      // later frame with the same id can still fill it.
      if (frame.id() == "TIT2" && !read.title) read.title = frame.text();
      if (frame.id() == "TPE1" && !read.artist) read.artist = frame.text();
    }
  }
  return read;
}

// Runs one write and checks its promise; answers whether it was done.
template <class Write, class ReadsBack>
bool checked_write(const std::filesystem::path& path, const char* what, Write write, ReadsBack reads_back) {
  // Must be taken before write() runs, as it is the only copy a failed write can be compared with.
  const std::string before = fuzz::read_whole(path);
  auto written = write();
  if (!written) {
    fuzz::require_utf8(written.error(), "a write error is UTF-8");
    fuzz::require(fuzz::read_whole(path) == before, "a failed write leaves the file unchanged", what);
    return false;
  }
  // reads_back opens the file again, so the check rests on what is on disk and not on what the
  // writer reported.
  fuzz::require(reads_back(), "a write reported done reads back", what);
  return true;
}

}  // namespace

// The writes build on one another in the same file: the removals at the end meet whatever the
// earlier steps stored. The result of checked_write is ignored, so a file that refuses one kind of
// tag still goes through the other writes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) return 0;
  // The image holds NUL bytes, so its length comes from sizeof, less the terminator of the
  // literal. It has a name of its own because a second file called "input" would replace the
  // first.
  const auto image = fuzz::write_scratch("cover.png", std::string_view(kPng, sizeof kPng - 1));
  const auto path = fuzz::write_scratch("input", fuzz::as_text(data, size));

  // Written in upper case and expected back in lower case: the colour has to be normalised
  // somewhere on the way.
  checked_write(
      path, "colour", [&] { return audio::write_colour(path, std::string("#12AB34")); },
      [&] { return audio::read_colour(path) == std::optional<std::string>("#12ab34"); });
  checked_write(
      path, "tags", [&] { return audio::write_audio_tags(path, "Fuzz title", "Fuzz artist"); },
      [&] {
        auto read = read_title_artist(path);
        return read.title == "Fuzz title" && read.artist == "Fuzz artist";
      });
  checked_write(
      path, "artwork", [&] { return audio::write_artwork(path, image); },
      [&] {
        auto art = audio::read_artwork(path);
        // Comparing with the encoding of the same bytes requires the picture to be stored
        // unaltered.
        return art && art->mime_type == "image/png" && art->base64_data == core::base64_encode(std::string_view(kPng, sizeof kPng - 1));
      });
  checked_write(
      path, "colour removal", [&] { return audio::write_colour(path, std::nullopt); },
      [&] { return !audio::read_colour(path).has_value(); });
  // A title of one space and an empty artist both have to count as removal.
  checked_write(
      path, "tags removal", [&] { return audio::write_audio_tags(path, " ", ""); },
      [&] {
        auto read = read_title_artist(path);
        return !read.title && !read.artist;
      });
  return 0;
}
