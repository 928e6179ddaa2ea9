#pragma once
// Title, artist and duration of an audio file.

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/result.h"

namespace keltro::audio {

struct ProbeInfo {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::uint64_t duration_ms = 0;
};

// The duration comes from the frame count the container announces, else from
// decoding the whole file.
core::Result<ProbeInfo> probe_file(const std::string& path);

}  // namespace keltro::audio
