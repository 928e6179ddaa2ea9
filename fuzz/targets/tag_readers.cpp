// The tag readers on any file: family sniffing, colours (ID3 frames, Vorbis
// comments, MP4 comments, the bext history), artwork, the ID3v2 and general
// tags. They never fail loudly, and what they answer has its promised form.
#include <cstdint>

#include "audio/tags/artwork_tags.h"
#include "audio/tags/colour_tags.h"
#include "audio/tags/general_tag.h"
#include "audio/tags/id3_tag.h"
#include "audio/tags/tag_family.h"
#include "support/fuzz_support.h"

using namespace keltro;

namespace {

// Accepts lower-case hex digits only: "#12ab34" passes, "#12AB34" and "#12ab3" do not. The length
// is tested first, which keeps text[0] and the loop up to index 6 in range.
bool is_colour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Tests length and alphabet without decoding. Base64 turns each started group of 3 bytes into 4
// characters, so 4 bytes give 8; an empty text passes.
bool is_base64(const std::string& text) {
  if (text.size() % 4 != 0) return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '=')) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) return 0;
  const auto path = fuzz::write_scratch("input", fuzz::as_text(data, size));
  (void)audio::sniff_tag_family(path);
  // No colour or no artwork is a valid answer for a file, so only a value that is present gets
  // checked.
  if (auto colour = audio::read_colour(path)) fuzz::require(is_colour(*colour), "a colour reads as #rrggbb", *colour);
  if (auto art = audio::read_artwork(path)) fuzz::require(is_base64(art->base64_data), "artwork is Base64");
  if (auto tag = audio::read_id3_tag(path)) {
    // Each accessor is called on each frame whatever its id, so that it also meets content of
    // another kind. The results cast to void have no promise to check; the calls only have to
    // return.
    for (const auto& frame : tag->frames) {
      if (auto text = frame.text()) fuzz::require_utf8(*text, "an ID3 text frame reads as UTF-8");
      (void)frame.private_data();
      (void)frame.picture();
    }
  } else {
    fuzz::require_utf8(tag.error().message, "an ID3 read error is UTF-8");
  }
  // A file this reader cannot take is accepted without a look at the error.
  if (auto tag = audio::read_tag_file(path)) {
    for (auto key : {audio::StandardKey::Title, audio::StandardKey::Artist, audio::StandardKey::Comment}) {
      if (auto text = tag->get(key)) fuzz::require_utf8(*text, "a general tag item reads as UTF-8");
    }
  }
  if (auto history = audio::read_bext_history(path)) fuzz::require_utf8(*history, "a coding history reads as UTF-8");
  return 0;
}
