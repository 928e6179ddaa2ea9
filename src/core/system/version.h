#pragma once
// Version texts as one comparable number: major * 10000 + minor * 100 + patch.

#include <cstdint>
#include <optional>
#include <string_view>

namespace keltro::core {

// The running version as the program shows it (35.12.4 with the minor and
// patch numbers as two digits each).
inline constexpr std::string_view kAppVersionText = "35.1204";

// "1.2.3" gives 10203; "35.1204" (two digits of minor, two of patch) gives
// 351204, as does "35.12.4". White space around the text is ignored; each
// piece is an optional "+" and decimal digits. Anything else, or a number
// that does not fit in 64 bits (also after the arithmetic), gives no value.
std::optional<std::uint64_t> parse_version(std::string_view text);

}  // namespace keltro::core
