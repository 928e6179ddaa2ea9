#pragma once
// The head decode that play and pre-load use, optionally skipping leading
// silence below a threshold (autocue).

#include <string>

#include "audio/decode/decoder.h"

namespace keltro::audio {

// Longest stretch searched for the first sound.
inline constexpr std::uint32_t kAutocueSearchSeconds = 30;

// Decodes the first `initial_secs` of the file. With `autocue`, cuts the
// frames before the first one whose left or right sample reaches
// `threshold_db`, tops the rest up to `initial_secs` and gives the cut as
// `lead_in_ms`; a file silent for 30 s or to its end is decoded afresh from
// its start, uncut.
core::Result<DecodedStart> decode_for_play(const std::string& path, double initial_secs,
                                           bool autocue, float threshold_db);

// The autocue search on a head that is already decoded (`reopen` gives the
// fresh decode from the start when the search gives up).
core::Result<DecodedStart> apply_autocue(DecodedStart start, double initial_secs,
                                         float threshold_db,
                                         const std::function<core::Result<DecodedStart>()>& reopen);

}  // namespace keltro::audio
