// The decoder's opening and head decode as play and pre-load run them
// (with and without autocue), one refill chunk, and the probe. Whatever the
// file, the answer is samples at a sane rate or a UTF-8 text; never an
// exception, never a buffer sized from a header's claim.
#include <cstdint>

#include "audio/decode/audio_file.h"
#include "audio/decode/autocue.h"
#include "audio/decode/decoder.h"
#include "audio/decode/probe.h"
#include "support/fuzz_support.h"

using namespace keltro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) return 0;
  const auto path = fuzz::write_scratch("input", fuzz::as_text(data, size)).string();
  for (bool autocue : {false, true}) {
    auto start = audio::decode_for_play(path, 7.0, autocue, -40.0f);
    if (!start) {
      fuzz::require_utf8(start.error(), "a decode error is UTF-8");
      continue;
    }
    fuzz::require(start->sample_rate >= audio::kMinSampleRate && start->sample_rate <= audio::kMaxSampleRate,
                  "a decoded head has a sane rate");
    fuzz::require(start->samples.size() % 2 == 0, "a decoded head is whole stereo frames");
    if (start->decoder) {
      auto next = audio::decode_next(*start->decoder, 2.0);
      if (!next) fuzz::require_utf8(next.error(), "a refill error is UTF-8");
      if (next) fuzz::require(next->samples.size() % 2 == 0, "a refill chunk is whole stereo frames");
    }
  }
  auto probe = audio::probe_file(path);
  if (!probe) {
    fuzz::require_utf8(probe.error(), "a probe error is UTF-8");
  } else {
    if (probe->title) fuzz::require_utf8(*probe->title, "a probed title is UTF-8");
    if (probe->artist) fuzz::require_utf8(*probe->artist, "a probed artist is UTF-8");
  }
  return 0;
}
